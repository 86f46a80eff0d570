import { describe, expect, it } from 'vitest'
import { applyLockSettings, idleExpired, initialLockState, type LockState } from '../../src/lib/lock'

const MIN = 60_000

describe('applyLockSettings', () => {
  it.each([
    [{ enabled: true, timeoutMinutes: 0, hasPassword: true }, 5],
    [{ enabled: true, timeoutMinutes: 10, hasPassword: true }, 10],
    [{ enabled: false, timeoutMinutes: -3, hasPassword: false }, 5],
  ])('timeout of %j reads as %i minutes', (data, want) => {
    expect(applyLockSettings(initialLockState(), data)).toMatchObject({ timeoutMinutes: want, loaded: true })
  })

  it('unlocks when the lock is no longer enabled with a password', () => {
    const locked: LockState = { ...initialLockState(), enabled: true, hasPassword: true, locked: true }
    expect(applyLockSettings(locked, { enabled: true, timeoutMinutes: 5, hasPassword: false }).locked).toBe(false)
    expect(applyLockSettings(locked, { enabled: false, timeoutMinutes: 5, hasPassword: true }).locked).toBe(false)
    expect(applyLockSettings(locked, { enabled: true, timeoutMinutes: 5, hasPassword: true }).locked).toBe(true)
  })
})

describe('idleExpired', () => {
  const armed = (timeoutMinutes: number, extra: Partial<LockState> = {}): LockState =>
    ({ ...initialLockState(), enabled: true, hasPassword: true, timeoutMinutes, loaded: true, ...extra })

  it.each<[string, LockState, number, boolean]>([
    ['before the timeout', armed(5), 5 * MIN - 1, false],
    ['at the timeout', armed(5), 5 * MIN, true],
    ['enabled without a password never locks', armed(5, { hasPassword: false }), 60 * MIN, false],
    ['disabled never locks', armed(5, { enabled: false }), 60 * MIN, false],
    ['already locked', armed(5, { locked: true }), 60 * MIN, false],
    ['below one minute counts as one', armed(0.2), MIN - 1, false],
    ['below one minute locks after one', armed(0.2), MIN, true],
  ])('%s', (_name, state, idle, want) => {
    expect(idleExpired(state, 1_000_000, 1_000_000 + idle)).toBe(want)
  })
})
