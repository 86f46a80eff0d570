import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeBridge, installFakeWindow } from './support/fakeBridge'

// The stores are module singletons; each test gets fresh copies.
let bridge: FakeBridge
let storage: Map<string, string>
beforeEach(() => {
  vi.resetModules()
  vi.useFakeTimers()
  bridge = new FakeBridge()
  storage = installFakeWindow(bridge)
})
afterEach(() => {
  vi.useRealTimers()
})

describe('toasts', () => {
  it('success and info go away after their duration, errors stay until closed', async () => {
    const { toasts } = await import('../../src/stores/toasts')
    toasts.show('saved')
    toasts.show('note', 'info', 5000)
    toasts.show('broken', 'error')
    vi.advanceTimersByTime(2500)
    expect(toasts.state.list.map((t) => t.message)).toEqual(['note', 'broken'])
    vi.advanceTimersByTime(2500)
    expect(toasts.state.list.map((t) => t.message)).toEqual(['broken'])
    vi.advanceTimersByTime(60_000)
    toasts.close(toasts.state.list[0].id)
    expect(toasts.state.list).toEqual([])
  })

  it('records every toast as an in-app notification', async () => {
    const { toasts } = await import('../../src/stores/toasts')
    const { notifications } = await import('../../src/stores/notifications')
    toasts.show('saved')
    toasts.show('broken', 'error')
    expect(notifications.state.items.map((i) => [i.source, i.level, i.body])).toEqual([
      ['internal', 'error', 'broken'],
      ['internal', 'success', 'saved'],
    ])
  })
})

describe('notifications store', () => {
  const record = (id: number) => ({ id, category: 'task', title: 't', body: `b${id}`, level: 'success', time: '2026-12-14T10:00:00Z' })

  it('subscribes once, keeps live items first and history after them in backend order', async () => {
    const { notifications } = await import('../../src/stores/notifications')
    bridge.answers.set('GetNotifications', [record(3), record(2), record(1)])
    await notifications.start()
    await notifications.start()
    bridge.emit('notify:new', record(4))
    bridge.emit('notify:new', record(4))
    expect(notifications.state.items.map((i) => i.key)).toEqual(['sys-4', 'sys-3', 'sys-2', 'sys-1'])
    expect(bridge.methods().filter((m) => m === 'GetNotifications')).toHaveLength(1)
    expect(bridge.handlers.get('notify:new')?.size).toBe(1)
  })

  it('counts history as unread until the panel opens', async () => {
    const { notifications } = await import('../../src/stores/notifications')
    bridge.answers.set('GetNotifications', [record(1)])
    await notifications.start()
    expect(notifications.unread.value).toBe(1)
    notifications.markRead()
    expect(notifications.unread.value).toBe(0)
  })

  it('empties the list even when clearing in the backend fails, and survives a failed load', async () => {
    const { notifications } = await import('../../src/stores/notifications')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.failures.set('GetNotifications', 'boom')
    await notifications.start()
    bridge.emit('notify:new', record(1))
    bridge.failures.set('ClearNotifications', 'boom')
    await notifications.clear()
    expect(notifications.state.items).toEqual([])
  })
})

describe('lock store', () => {
  const settings = (enabled: boolean, hasPassword: boolean, timeoutMinutes = 5) => ({ enabled, hasPassword, timeoutMinutes })

  it.each([
    [settings(true, true), true],
    [settings(true, false), false],
    [settings(false, true), false],
  ])('locks at start with %j: %s', async (data, want) => {
    const { lock } = await import('../../src/stores/lock')
    bridge.answers.set('GetLockScreenSettings', data)
    await lock.reload()
    lock.lockNow()
    expect(lock.state.locked).toBe(want)
  })

  it('locks after the idle time, activity postpones it, and unlocking restarts the clock', async () => {
    const { lock } = await import('../../src/stores/lock')
    bridge.answers.set('GetLockScreenSettings', settings(true, true, 2))
    await lock.reload()
    lock.recordActivity()
    vi.advanceTimersByTime(90_000)
    lock.recordActivity()
    vi.advanceTimersByTime(90_000)
    lock.tick()
    expect(lock.state.locked).toBe(false)
    vi.advanceTimersByTime(30_000)
    lock.tick()
    expect(lock.state.locked).toBe(true)
    // While locked, activity does not count.
    lock.recordActivity()
    lock.unlock()
    vi.advanceTimersByTime(119_000)
    lock.tick()
    expect(lock.state.locked).toBe(false)
  })

  it('keeps the previous state when the settings cannot be read, and unlocks when the lock is switched off', async () => {
    const { lock } = await import('../../src/stores/lock')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    bridge.answers.set('GetLockScreenSettings', settings(true, true))
    await lock.reload()
    lock.lockNow()
    bridge.failures.set('GetLockScreenSettings', 'unreadable')
    await lock.reload()
    expect(lock.state.locked).toBe(true)
    bridge.failures.delete('GetLockScreenSettings')
    bridge.answers.set('GetLockScreenSettings', settings(false, true))
    await lock.reload()
    expect(lock.state.locked).toBe(false)
  })
})

describe('recent items store', () => {
  it('persists the list and reads it back on the next start', async () => {
    let { recent } = await import('../../src/stores/recent')
    recent.add({ type: 'ssh', key: '1', title: 'web', subtitle: 'h:22', icon: 'server', route: '/ssh' })
    recent.add({ type: 'ssh', key: '2', title: 'db', subtitle: 'h:22', icon: 'server', route: '/ssh' })
    recent.add({ type: 'ssh', key: '1', title: 'web', subtitle: 'h:22', icon: 'server', route: '/ssh' })
    expect(JSON.parse(storage.get('qel.recentItems') ?? '[]').map((r: { key: string }) => r.key)).toEqual(['1', '2'])
    vi.resetModules()
    ;({ recent } = await import('../../src/stores/recent'))
    expect(recent.state.items.map((r) => r.title)).toEqual(['web', 'db'])
    recent.clear()
    expect(storage.get('qel.recentItems')).toBe('[]')
  })
})
