// Recently used items, newest first, shared by every view that opens things.
export interface RecentItem {
  type: string
  key: string
  title: string
  subtitle: string
  icon: string
  route: string
  ts: number
}

export const RECENT_LIMIT = 10
export const RECENT_STORAGE_KEY = 'qel.recentItems'

export function addRecent(list: readonly RecentItem[], item: RecentItem): RecentItem[] {
  const rest = list.filter((r) => !(r.type === item.type && r.key === item.key))
  return [item, ...rest].slice(0, RECENT_LIMIT)
}

function isRecentItem(v: unknown): v is RecentItem {
  if (typeof v !== 'object' || v === null) return false
  const r = v as Record<string, unknown>
  return ['type', 'key', 'title', 'subtitle', 'icon', 'route'].every((k) => typeof r[k] === 'string') &&
    typeof r.ts === 'number'
}

/** Reads the stored list; anything damaged is dropped rather than breaking the page. */
export function parseRecent(text: string | null): RecentItem[] {
  if (!text) return []
  try {
    const v: unknown = JSON.parse(text)
    return Array.isArray(v) ? v.filter(isRecentItem).slice(0, RECENT_LIMIT) : []
  } catch {
    return []
  }
}
