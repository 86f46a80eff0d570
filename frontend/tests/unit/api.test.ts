import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { api, on, type ConnectionFields } from '../../src/api'
import { FakeBridge } from './support/fakeBridge'

let fake: FakeBridge
beforeEach(() => {
  fake = new FakeBridge()
  ;(globalThis as { window?: unknown }).window = { __qel: fake }
})
afterEach(() => {
  delete (globalThis as { window?: unknown }).window
})

const fields: ConnectionFields = {
  name: 'web', host: 'h', port: 2222, user_id: 0, username: 'root', status: 'active', jump_hosts: [3, 1],
  sudo_password: 's', auth_method: 'password', password: 'p', private_key: '', group: '',
}

describe('api', () => {
  it('sends the twelve connection fields in binding order, with the default group', async () => {
    await api.createSSHConnectionWithAuth(fields)
    await api.updateSSHConnectionWithAuth(9, { ...fields, group: 'prod' })
    expect(fake.calls).toEqual([
      { method: 'CreateSSHConnectionWithAuth', args: ['web', 'h', 2222, 0, 'root', 'active', [3, 1], 's', 'password', 'p', '', 'default'] },
      { method: 'UpdateSSHConnectionWithAuth', args: [9, 'web', 'h', 2222, 0, 'root', 'active', [3, 1], 's', 'password', 'p', '', 'prod'] },
    ])
  })

  it.each<[string, () => Promise<unknown>, string, unknown[]]>([
    ['test with jumps', () => api.testSSHConnectionWithTempJumps('h', 22, 4, 'u', [2]), 'TestSSHConnectionWithTempJumps', ['h', 22, 4, 'u', [2]]],
    ['user create', () => api.createUser('n', 'u', 'key', '', '7', 'user', 'note'), 'CreateUser', ['n', 'u', 'key', '', '7', 'user', 'note']],
    ['user update', () => api.updateUserAuth(2, 'n', 'u', 'password', '', '', 'user', 'active', ''), 'UpdateUserAuth', [2, 'n', 'u', 'password', '', '', 'user', 'active', '']],
    ['key import detects the type', () => api.importKey('k', 'TEXT', 'pp'), 'ImportKey', ['k', 'TEXT', 'API密钥', 'pp']],
    ['key create', () => api.createKey('k', 'ECC', 384, '', 'r'), 'CreateKey', ['k', 'ECC', 384, '', 'r']],
    ['group rename', () => api.renameSSHGroup('a', 'b'), 'RenameSSHGroup', ['a', 'b']],
  ])('%s', async (_n, run, method, args) => {
    await run()
    expect(fake.calls).toEqual([{ method, args }])
  })

  it('reads a null list as empty', async () => {
    expect(await api.getAllSSHConnections()).toEqual([])
    fake.answers.set('GetAllUsers', [{ id: 1 }])
    expect(await api.getAllUsers()).toEqual([{ id: 1 }])
  })

  it('rejects with the binding error text', async () => {
    fake.failures.set('DeleteSSHGroup', 'cannot delete default group')
    await expect(api.deleteSSHGroup('default')).rejects.toThrow('cannot delete default group')
  })

  it('delivers events and unsubscribes', () => {
    const seen: unknown[] = []
    const off = on('notify:new', (r) => seen.push(r.title))
    fake.emit('notify:new', { id: 1, title: 't' })
    off()
    fake.emit('notify:new', { id: 2, title: 'late' })
    expect(seen).toEqual(['t'])
  })

  it('fails clearly without a bridge', async () => {
    ;(globalThis as { window?: unknown }).window = {}
    expect(() => api.getLanguage()).toThrow('qel bridge is not available')
  })
})
