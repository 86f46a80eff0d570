import { describe, expect, it } from 'vitest'
import {
  addNotification, badgeText, fromRecord, fromToast, NOTIFICATION_LIMIT, relativeTime, sourceLabelKey,
  unreadCount, type NotificationItem,
} from '../../src/lib/notifications'

const NOW = Date.parse('2026-12-14T12:00:00Z')
const item = (n: number, time = NOW): NotificationItem => fromToast(n, `m${n}`, 'info', time)

describe('fromRecord', () => {
  it('maps a backend record', () => {
    const got = fromRecord(
      { id: 7, category: 'task', title: '任务完成', body: 'b', level: 'success', time: '2026-12-14T13:05:09+01:00' },
      NOW,
    )
    expect(got).toEqual({
      key: 'sys-7', id: 7, source: 'system', category: 'task', title: '任务完成', body: 'b', level: 'success',
      time: Date.parse('2026-12-14T12:05:09Z'),
    })
  })

  it.each([
    ['error', 'error'],
    ['success', 'success'],
    ['info', 'info'],
    ['warning', 'info'],
    [undefined, 'info'],
  ])('level %j becomes %j', (level, want) => {
    expect(fromRecord({ id: 1, level }, NOW).level).toBe(want)
  })

  it('fills missing texts and takes now for a bad time', () => {
    const got = fromRecord({ id: 3, time: 'yesterday' }, NOW)
    expect(got).toMatchObject({ title: '', body: '', category: '', time: NOW })
  })
})

describe('addNotification', () => {
  it('puts live items first and ignores a repeated key', () => {
    let list = addNotification([], item(1))
    list = addNotification(list, item(2))
    list = addNotification(list, item(1))
    expect(list.map((i) => i.key)).toEqual(['int-2', 'int-1'])
  })

  it('appends history after live items, in the order given', () => {
    let list = addNotification([], item(9))
    for (const id of [5, 4, 3]) list = addNotification(list, fromRecord({ id }, NOW), 'last')
    expect(list.map((i) => i.key)).toEqual(['int-9', 'sys-5', 'sys-4', 'sys-3'])
  })

  it('the 201st item pushes out the oldest', () => {
    let list: NotificationItem[] = []
    for (let n = 1; n <= NOTIFICATION_LIMIT + 1; n++) list = addNotification(list, item(n))
    expect(list).toHaveLength(NOTIFICATION_LIMIT)
    expect(list[0].key).toBe('int-201')
    expect(list.some((i) => i.key === 'int-1')).toBe(false)
  })
})

describe('unread count and badge', () => {
  it('counts items newer than readAt; history counts as unread until the panel opens', () => {
    const list = [item(1, NOW - 10_000), item(2, NOW - 5_000), item(3, NOW)]
    expect(unreadCount(list, 0)).toBe(3)
    expect(unreadCount(list, NOW - 6_000)).toBe(2)
    expect(unreadCount(list, NOW)).toBe(0)
  })

  it.each([[0, '0'], [5, '5'], [99, '99'], [100, '99+'], [250, '99+']])('%i → %s', (n, want) => {
    expect(badgeText(n)).toBe(want)
  })
})

describe('relativeTime', () => {
  it.each([
    [0, 'notifications.justNow', 0],
    [59_999, 'notifications.justNow', 0],
    [60_000, 'notifications.minutesAgo', 1],
    [59 * 60_000, 'notifications.minutesAgo', 59],
    [60 * 60_000, 'notifications.hoursAgo', 1],
    [23 * 3_600_000 + 59 * 60_000, 'notifications.hoursAgo', 23],
    [24 * 3_600_000, 'notifications.daysAgo', 1],
    [-5_000, 'notifications.justNow', 0],
  ])('%i ms ago', (ago, key, n) => {
    expect(relativeTime(NOW - ago, NOW)).toEqual({ key, n })
  })
})

describe('sourceLabelKey', () => {
  it.each([
    ['task', 'notifications.categoryTask'],
    ['script', 'notifications.categoryScript'],
    ['tunnel', 'notifications.categoryTunnel'],
    ['ai', 'notifications.categoryAi'],
    ['mcp', 'notifications.categoryMcp'],
    ['other', 'notifications.notification'],
  ])('category %s', (category, want) => {
    expect(sourceLabelKey(fromRecord({ id: 1, category }, NOW))).toBe(want)
  })

  it('in-app for toasts', () => expect(sourceLabelKey(item(1))).toBe('notifications.inApp'))
})
