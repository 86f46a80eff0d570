import { describe, expect, it } from 'vitest'
import { isDark, parseScheme, toggleScheme, type Scheme } from '../../src/lib/theme'

describe('theme', () => {
  it.each<[Scheme, boolean, Scheme]>([
    // The choice that equals the system preference is stored as "auto".
    ['auto', false, 'dark'],
    ['auto', true, 'light'],
    ['dark', true, 'light'],
    ['dark', false, 'auto'],
    ['light', false, 'dark'],
    ['light', true, 'auto'],
  ])('toggling %s with system dark=%s stores %s', (scheme, systemDark, want) => {
    const next = toggleScheme(scheme, systemDark)
    expect(next).toBe(want)
    expect(isDark(next, systemDark)).toBe(!isDark(scheme, systemDark))
  })

  it.each<[string | null, Scheme]>([[null, 'auto'], ['dark', 'dark'], ['light', 'light'], ['DARK', 'auto'], ['x', 'auto']])(
    'stored %j reads as %s',
    (v, want) => expect(parseScheme(v)).toBe(want),
  )
})
