/** Pane layout, tab list operations and the stored settings of the terminal panel. */

export const MAX_PANES = 4
export const FONT_SIZES = [12, 14, 16, 18, 20] as const
export const RECONNECT_INTERVAL_MS = 100_000

export type PaneStatus = 'connecting' | 'connected' | 'reconnecting' | 'error' | 'closed'

export interface Pane {
  panelId: number
  sessionId: string
  status: PaneStatus
  error: string
}

export interface Tab {
  tabId: number
  connectionId: number
  connectionName: string
  status: PaneStatus
  error: string
  panels: Pane[]
}

/** Rows of pane ids: 1 fills, 2 side by side, 3 two over one, 4 two by two. */
export function paneRows(panes: Pane[]): number[][] {
  const ids = panes.map((p) => p.panelId)
  if (ids.length <= 2) return [ids]
  return [ids.slice(0, 2), ids.slice(2)]
}

export function newPane(panes: Pane[]): Pane | null {
  if (panes.length >= MAX_PANES) return null
  const panelId = panes.length === 0 ? 0 : Math.max(...panes.map((p) => p.panelId)) + 1
  return { panelId, sessionId: '', status: 'connecting', error: '' }
}

/** The tab to activate after closing the one at `index`: the one now there, or the last. */
export function nextActiveTab(tabs: Tab[], index: number): number {
  if (tabs.length === 0) return -1
  return tabs[Math.min(index, tabs.length - 1)].tabId
}

/** Alt+Left / Alt+Right with wrap-around. */
export function neighbourTab(tabs: Tab[], activeTabId: number, step: 1 | -1): number {
  if (tabs.length === 0) return -1
  const at = Math.max(0, tabs.findIndex((t) => t.tabId === activeTabId))
  return tabs[(at + step + tabs.length) % tabs.length].tabId
}

export function nextFontSize(size: number, step: 1 | -1): number {
  const at = FONT_SIZES.indexOf(size as (typeof FONT_SIZES)[number])
  const next = Math.min(FONT_SIZES.length - 1, Math.max(0, (at < 0 ? 1 : at) + step))
  return FONT_SIZES[next]
}

// --- stored settings --------------------------------------------------------

export const STORAGE = {
  height: 'terminal-panel-height',
  fontSize: 'terminal-font-size',
  theme: 'terminal-theme',
  toolbarCollapsed: 'terminal-toolbar-collapsed',
  welcomeDismissed: 'terminal-welcome-dismissed',
  wasMaximized: 'terminal-was-maximized',
} as const

export function splitRatioKey(tabId: number, row: number): string {
  return `terminal-panel-split-ratio-${tabId}-r${row}`
}

export interface KeyValueStore {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
}

function numberIn(store: KeyValueStore, key: string, fallback: number, ok: (n: number) => boolean): number {
  const raw = store.getItem(key)
  if (raw === null || raw.trim() === '') return fallback
  const n = Number(raw)
  return Number.isFinite(n) && ok(n) ? n : fallback
}

export function loadHeight(store: KeyValueStore, windowHeight: number): number {
  return numberIn(store, STORAGE.height, 320, (n) => n >= 150 && n <= windowHeight - 50)
}

export function loadFontSize(store: KeyValueStore): number {
  return numberIn(store, STORAGE.fontSize, 14, (n) => (FONT_SIZES as readonly number[]).includes(n))
}

export function loadThemeIndex(store: KeyValueStore, themeCount: number): number {
  return numberIn(store, STORAGE.theme, 0, (n) => Number.isInteger(n) && n >= 0 && n < themeCount)
}

export function loadSplitRatio(store: KeyValueStore, tabId: number, row: number): number {
  return numberIn(store, splitRatioKey(tabId, row), 0.5, (n) => n >= 0.25 && n <= 0.75)
}

export function clampSplitRatio(n: number): number {
  return Math.min(0.75, Math.max(0.25, n))
}

/** Height while dragging the top edge: at least 150 px, at most the window height - 100 px. */
export function clampDragHeight(h: number, windowHeight: number): number {
  return Math.max(150, Math.min(windowHeight - 100, h))
}

export function loadWelcomeDismissed(store: KeyValueStore): number[] {
  try {
    const v: unknown = JSON.parse(store.getItem(STORAGE.welcomeDismissed) ?? '[]')
    return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : []
  } catch {
    return []
  }
}
