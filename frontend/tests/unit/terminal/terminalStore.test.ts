import { beforeEach, describe, expect, it } from 'vitest'
import { terminals } from '../../../src/stores/terminals'

const ids = () => terminals.state.tabs.map((t) => t.tabId)

describe('terminal tab store', () => {
  beforeEach(() => terminals.closeAll())

  it('always opens a new active tab, also for the same connection, and shows the panel', () => {
    const a = terminals.open(1, 'web')
    const b = terminals.open(1, 'web')
    expect(a).not.toBe(b)
    expect(terminals.state.activeTabId).toBe(b)
    expect(terminals.state.isOpen).toBe(true)
    expect(terminals.state.tabs[1].panels).toEqual([{ panelId: 0, sessionId: '', status: 'connecting', error: '' }])
  })

  it('activates the tab at the closed position and hides the panel with the last tab', () => {
    const [a, b, c] = [terminals.open(1, 'a'), terminals.open(2, 'b'), terminals.open(3, 'c')]
    terminals.activate(b)
    terminals.closeTab(b)
    expect(terminals.state.activeTabId).toBe(c)
    terminals.closeTab(c)
    expect(terminals.state.activeTabId).toBe(a)
    terminals.closeTab(a)
    expect(terminals.state.isOpen).toBe(false)
    expect(terminals.state.activeTabId).toBe(-1)
  })

  it('adds up to four panes; closing the only pane closes the tab', () => {
    const tab = terminals.open(1, 'a')
    for (let i = 0; i < 3; i++) expect(terminals.addPane(tab)).not.toBeNull()
    expect(terminals.addPane(tab)).toBeNull()
    for (const p of [0, 1, 2]) terminals.closePane(tab, p)
    expect(ids()).toEqual([tab])
    terminals.closePane(tab, 3)
    expect(ids()).toEqual([])
  })

  it('the first pane sets the tab status', () => {
    const tab = terminals.open(1, 'a')
    terminals.addPane(tab)
    terminals.setPane(tab, 1, { status: 'error', error: 'boom' })
    expect(terminals.state.tabs[0].status).toBe('connecting')
    terminals.setPane(tab, 0, { status: 'connected', sessionId: 'sid' })
    expect(terminals.state.tabs[0]).toMatchObject({ status: 'connected', error: '' })
  })

  it('starts a tab over with one pane under a new id', () => {
    const tab = terminals.open(1, 'a')
    terminals.addPane(tab)
    terminals.setPane(tab, 0, { status: 'error', error: 'boom' })
    terminals.restart(tab)
    expect(terminals.state.tabs[0]).toMatchObject({ status: 'connecting', error: '' })
    expect(terminals.state.tabs[0].panels.map((p) => p.panelId)).toEqual([2])
  })

  it('closes the tabs to the right, or all others', () => {
    const [a, b, c] = [terminals.open(1, 'a'), terminals.open(2, 'b'), terminals.open(3, 'c')]
    terminals.closeRight(a)
    expect(ids()).toEqual([a])
    const d = terminals.open(4, 'd')
    terminals.closeOthers(d)
    expect(ids()).toEqual([d])
    expect(terminals.state.activeTabId).toBe(d)
    expect([b, c]).not.toContain(d)
  })
})
