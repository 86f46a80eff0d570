import { describe, expect, it } from 'vitest'
import {
  clampDragHeight, loadFontSize, loadHeight, loadSplitRatio, loadThemeIndex, loadWelcomeDismissed, neighbourTab,
  newPane, nextActiveTab, nextFontSize, paneRows, type Pane, type Tab,
} from '../../../src/terminal/layout'
import { FrameBatcher, OrderedWriter } from '../../../src/terminal/outputBuffer'
import { THEMES, chromeFor, luminance, mix } from '../../../src/terminal/themes'

function panes(n: number): Pane[] {
  const out: Pane[] = []
  for (let i = 0; i < n; i++) out.push(newPane(out)!)
  return out
}
function tabs(ids: number[]): Tab[] {
  return ids.map((tabId) => ({ tabId, connectionId: 1, connectionName: 'a', status: 'connected', error: '', panels: [] }))
}
function store(values: Record<string, string>) {
  return { getItem: (k: string) => values[k] ?? null, setItem: (k: string, v: string) => void (values[k] = v) }
}

describe('panes and tabs', () => {
  it('lays out one to four panes and refuses a fifth', () => {
    expect(paneRows(panes(1))).toEqual([[0]])
    expect(paneRows(panes(2))).toEqual([[0, 1]])
    expect(paneRows(panes(3))).toEqual([[0, 1], [2]])
    expect(paneRows(panes(4))).toEqual([[0, 1], [2, 3]])
    expect(newPane(panes(4))).toBeNull()
  })
  it('numbers a new pane after the highest id', () => {
    const p = panes(3).filter((x) => x.panelId !== 1)
    expect(newPane(p)?.panelId).toBe(3)
  })
  it('activates the tab now at the closed position, or the last', () => {
    expect(nextActiveTab(tabs([1, 3]), 1)).toBe(3)
    expect(nextActiveTab(tabs([1, 2]), 2)).toBe(2)
    expect(nextActiveTab([], 0)).toBe(-1)
  })
  it('switches tabs with wrap-around', () => {
    expect(neighbourTab(tabs([1, 2, 3]), 3, 1)).toBe(1)
    expect(neighbourTab(tabs([1, 2, 3]), 1, -1)).toBe(3)
  })
  it('steps font sizes within the list', () => {
    expect(nextFontSize(14, 1)).toBe(16)
    expect(nextFontSize(20, 1)).toBe(20)
    expect(nextFontSize(12, -1)).toBe(12)
  })
})

describe('stored settings', () => {
  it('accepts only values in range, else the default', () => {
    expect(loadHeight(store({ 'terminal-panel-height': '400' }), 800)).toBe(400)
    expect(loadHeight(store({ 'terminal-panel-height': '100' }), 800)).toBe(320)
    expect(loadHeight(store({ 'terminal-panel-height': '790' }), 800)).toBe(320)
    expect(loadHeight(store({ 'terminal-panel-height': 'abc' }), 800)).toBe(320)
    expect(loadFontSize(store({ 'terminal-font-size': '18' }))).toBe(18)
    expect(loadFontSize(store({ 'terminal-font-size': '15' }))).toBe(14)
    expect(loadThemeIndex(store({ 'terminal-theme': '9' }), THEMES.length)).toBe(9)
    expect(loadThemeIndex(store({ 'terminal-theme': '10' }), THEMES.length)).toBe(0)
    expect(loadSplitRatio(store({ 'terminal-panel-split-ratio-3-r1': '0.7' }), 3, 1)).toBe(0.7)
    expect(loadSplitRatio(store({ 'terminal-panel-split-ratio-3-r1': '0.9' }), 3, 1)).toBe(0.5)
    expect(loadWelcomeDismissed(store({ 'terminal-welcome-dismissed': '[1,"x",4]' }))).toEqual([1, 4])
    expect(loadWelcomeDismissed(store({ 'terminal-welcome-dismissed': '{' }))).toEqual([])
  })
  it('bounds the dragged height', () => {
    expect(clampDragHeight(100, 800)).toBe(150)
    expect(clampDragHeight(750, 800)).toBe(700)
  })
})

describe('themes', () => {
  it('has the ten themes with GitHub Dark first', () => {
    expect(THEMES.map((t) => t.name)).toHaveLength(10)
    expect(THEMES[0]).toMatchObject({ name: 'GitHub Dark', background: '#0d1117', foreground: '#c9d1d9' })
    expect(THEMES[9]).toMatchObject({ name: 'Light (Default)', background: '#ffffff', foreground: '#000000' })
    for (const t of THEMES) expect(t.ansi, t.name).toHaveLength(16)
  })
  it('derives the chrome toward white for dark themes and toward black for light ones', () => {
    expect(luminance('#ffffff')).toBeCloseTo(1)
    expect(mix('#000000', '#ffffff', 0.5)).toBe('#808080')
    const dark = chromeFor(THEMES[0])
    expect(dark.light).toBe(false)
    expect(dark.surface).toBe(mix('#0d1117', '#ffffff', 0.07))
    const light = chromeFor(THEMES[9])
    expect(light.light).toBe(true)
    expect(light.border).toBe(mix('#ffffff', '#000000', 0.14))
    expect(light.muted).toBe(mix('#000000', '#ffffff', 0.45))
  })
})

describe('FrameBatcher', () => {
  it('writes everything that arrived before the frame at once', () => {
    const frames: (() => void)[] = []
    const written: string[] = []
    const b = new FrameBatcher((t) => written.push(t), (run) => frames.push(run))
    b.push('a')
    b.push('b')
    expect(frames).toHaveLength(1)
    frames[0]()
    b.push('c')
    frames[1]()
    expect(written).toEqual(['ab', 'c'])
  })
})

describe('OrderedWriter', () => {
  it('keeps one call in flight and sends what was typed meanwhile in one call, in order', async () => {
    const calls: string[] = []
    const releases: (() => void)[] = []
    const w = new OrderedWriter((text) => {
      calls.push(text)
      return new Promise<void>((resolve) => releases.push(resolve))
    })
    w.write('e')
    w.write('c')
    w.write('h')
    expect(calls).toEqual(['e'])
    releases[0]()
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toEqual(['e', 'ch'])
    releases[1]()
    await new Promise((r) => setTimeout(r, 0))
    w.write('o')
    expect(calls).toEqual(['e', 'ch', 'o'])
  })

  it('goes on after a failed call', async () => {
    const calls: string[] = []
    const errors: unknown[] = []
    const w = new OrderedWriter(async (text) => {
      calls.push(text)
      if (text === 'a') throw new Error('closed')
    }, (e) => errors.push(e))
    w.write('a')
    w.write('b')
    await new Promise((r) => setTimeout(r, 0))
    expect(calls).toEqual(['a', 'b'])
    expect(errors).toHaveLength(1)
  })
})
