import type { NotificationRecord } from '../api/types'

export type Level = 'error' | 'success' | 'info'

export interface NotificationItem {
  key: string
  id: number
  source: 'system' | 'internal'
  category: string
  title: string
  body: string
  level: Level
  time: number
}

export const NOTIFICATION_LIMIT = 200

export function levelOf(v: unknown): Level {
  return v === 'error' || v === 'success' ? v : 'info'
}

/** A backend notification record as a list item. */
export function fromRecord(r: Partial<NotificationRecord>, now: number): NotificationItem {
  const parsed = typeof r.time === 'string' ? Date.parse(r.time) : Number.NaN
  return {
    key: `sys-${r.id}`,
    id: r.id ?? 0,
    source: 'system',
    category: r.category ?? '',
    title: r.title ?? '',
    body: r.body ?? '',
    level: levelOf(r.level),
    time: Number.isNaN(parsed) ? now : parsed,
  }
}

/** A toast of the page recorded as an in-app notification. */
export function fromToast(counter: number, message: string, type: string, now: number): NotificationItem {
  return {
    key: `int-${counter}`,
    id: counter,
    source: 'internal',
    category: '',
    title: '',
    body: message,
    level: levelOf(type),
    time: now,
  }
}

export type Placement = 'first' | 'last'

/**
 * Adds an item unless its key is present. Live items go first; history
 * loaded at start is appended after them in the order the backend gives.
 */
export function addNotification(
  items: readonly NotificationItem[],
  item: NotificationItem,
  placement: Placement = 'first',
): NotificationItem[] {
  if (items.some((i) => i.key === item.key)) return [...items]
  const next = placement === 'first' ? [item, ...items] : [...items, item]
  if (next.length <= NOTIFICATION_LIMIT) return next
  // The oldest is the last entry when adding live items; when appending
  // history the new item itself is the oldest and is the one left out.
  return next.slice(0, NOTIFICATION_LIMIT)
}

export function unreadCount(items: readonly NotificationItem[], readAt: number): number {
  return items.filter((i) => i.time > readAt).length
}

export function badgeText(count: number): string {
  return count > 99 ? '99+' : String(count)
}

const CATEGORY_KEYS: Record<string, string> = {
  task: 'notifications.categoryTask',
  script: 'notifications.categoryScript',
  tunnel: 'notifications.categoryTunnel',
  ai: 'notifications.categoryAi',
  mcp: 'notifications.categoryMcp',
}

export function sourceLabelKey(item: NotificationItem): string {
  if (item.source === 'internal') return 'notifications.inApp'
  return CATEGORY_KEYS[item.category] ?? 'notifications.notification'
}

export interface RelativeTime {
  key: string
  n: number
}

export function relativeTime(time: number, now: number): RelativeTime {
  const seconds = Math.max(0, Math.floor((now - time) / 1000))
  if (seconds < 60) return { key: 'notifications.justNow', n: 0 }
  const minutes = Math.floor(seconds / 60)
  if (minutes < 60) return { key: 'notifications.minutesAgo', n: minutes }
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return { key: 'notifications.hoursAgo', n: hours }
  return { key: 'notifications.daysAgo', n: Math.floor(hours / 24) }
}
