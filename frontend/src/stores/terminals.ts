import { reactive } from 'vue'
import { MAX_PANES, newPane, nextActiveTab, type Pane, type PaneStatus, type Tab } from '../terminal/layout'

/**
 * The terminal tab list shared by the panel, the frame and the connection view.
 * Sessions themselves belong to the panes; this store only keeps their state.
 */
const state = reactive({
  tabs: [] as Tab[],
  activeTabId: -1,
  isOpen: false,
})
let nextTabId = 1

function tab(tabId: number): Tab | undefined {
  return state.tabs.find((t) => t.tabId === tabId)
}

export const terminals = {
  state,

  /** Always a new tab, also for a connection that has one; it becomes active and the panel opens. */
  open(connectionId: number, connectionName: string): number {
    const t: Tab = { tabId: nextTabId++, connectionId, connectionName, status: 'connecting', error: '', panels: [] }
    t.panels.push(newPane([])!)
    state.tabs.push(t)
    state.activeTabId = t.tabId
    state.isOpen = true
    return t.tabId
  },

  activate(tabId: number) {
    if (tab(tabId)) state.activeTabId = tabId
  },

  /** Removes the tab (its panes close their sessions when they unmount); the last one hides the panel. */
  closeTab(tabId: number) {
    const index = state.tabs.findIndex((t) => t.tabId === tabId)
    if (index < 0) return
    state.tabs.splice(index, 1)
    if (state.activeTabId === tabId) state.activeTabId = nextActiveTab(state.tabs, index)
    if (state.tabs.length === 0) state.isOpen = false
  },

  /** Keeps only the given tab. */
  closeOthers(tabId: number) {
    for (const t of state.tabs.filter((x) => x.tabId !== tabId)) terminals.closeTab(t.tabId)
    terminals.activate(tabId)
  },

  /** Closes every tab to the right of the given one. */
  closeRight(tabId: number) {
    const index = state.tabs.findIndex((t) => t.tabId === tabId)
    if (index < 0) return
    for (const t of state.tabs.slice(index + 1)) terminals.closeTab(t.tabId)
  },

  closeAll() {
    state.tabs.splice(0)
    state.activeTabId = -1
    state.isOpen = false
  },

  /**
   * Starts the tab over with one connecting pane. The new pane takes a fresh id, so
   * the old panes unmount (closing their sessions) instead of being reused.
   */
  restart(tabId: number) {
    const t = tab(tabId)
    if (!t) return
    const panelId = Math.max(...t.panels.map((p) => p.panelId)) + 1
    t.panels.splice(0, t.panels.length, { panelId, sessionId: '', status: 'connecting', error: '' })
    t.status = 'connecting'
    t.error = ''
  },

  addPane(tabId: number): Pane | null {
    const t = tab(tabId)
    if (!t || t.panels.length >= MAX_PANES) return null
    const p = newPane(t.panels)
    if (p) t.panels.push(p)
    return p
  },

  /** Closing the only pane closes the tab. */
  closePane(tabId: number, panelId: number) {
    const t = tab(tabId)
    if (!t) return
    if (t.panels.length <= 1) return terminals.closeTab(tabId)
    t.panels.splice(t.panels.findIndex((p) => p.panelId === panelId), 1)
  },

  setPane(tabId: number, panelId: number, change: { status: PaneStatus; sessionId?: string; error?: string }) {
    const t = tab(tabId)
    const p = t?.panels.find((x) => x.panelId === panelId)
    if (!t || !p) return
    p.status = change.status
    if (change.sessionId !== undefined) p.sessionId = change.sessionId
    p.error = change.error ?? ''
    if (panelId === t.panels[0].panelId) {
      t.status = change.status
      t.error = p.error
    }
  },

  toggle() {
    if (state.tabs.length > 0) state.isOpen = !state.isOpen
  },
  hide() {
    state.isOpen = false
  },
}
