import { describe, expect, it } from 'vitest'
import { addRecent, parseRecent, RECENT_LIMIT, type RecentItem } from '../../src/lib/recentItems'

const r = (type: string, key: string, ts = 0): RecentItem =>
  ({ type, key, title: `${type}${key}`, subtitle: '', icon: 'server', route: '/ssh', ts })

describe('addRecent', () => {
  it('puts the item first and replaces an older entry with the same type and key', () => {
    let list = [r('ssh', '1'), r('ssh', '2'), r('mysql', '1')]
    list = addRecent(list, r('ssh', '2', 99))
    expect(list.map((i) => `${i.type}:${i.key}:${i.ts}`)).toEqual(['ssh:2:99', 'ssh:1:0', 'mysql:1:0'])
  })

  it('keeps at most ten', () => {
    let list: RecentItem[] = []
    for (let i = 0; i < 15; i++) list = addRecent(list, r('ssh', String(i)))
    expect(list).toHaveLength(RECENT_LIMIT)
    expect(list[0].key).toBe('14')
    expect(list[9].key).toBe('5')
  })
})

describe('parseRecent', () => {
  it.each<[string | null, number]>([
    [null, 0],
    ['', 0],
    ['not json', 0],
    ['{"a":1}', 0],
    [JSON.stringify([r('ssh', '1'), { type: 'ssh' }, 5]), 1],
    [JSON.stringify(Array.from({ length: 12 }, (_, i) => r('ssh', String(i)))), RECENT_LIMIT],
  ])('%j gives %i items', (text, n) => expect(parseRecent(text)).toHaveLength(n))
})
