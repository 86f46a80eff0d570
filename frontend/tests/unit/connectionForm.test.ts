import { describe, expect, it } from 'vitest'
import type { SSHConnection, User } from '../../src/api/types'
import {
  authLabel, chooseConnectionTest, chooseLoginUser, emptyConnectionForm, filterConnections, formFromConnection,
  jumpHostChoices, menuOpensUp, switchAuthMethod, toFields, validateConnection, type ConnectionForm,
} from '../../src/lib/connectionForm'

const conn = (over: Partial<SSHConnection> = {}): SSHConnection => ({
  id: 1, name: 'web', host: 'h', port: 22, user_id: 0, username: 'root', group: 'default', status: 'active',
  created_at: '2026-12-14 10:00:00', has_sudo_password: false, ...over,
})
const user = (id: number, name: string, username: string): User => ({
  id, name, username, auth_type: 'password', password: '', key_id: null, role: 'user', status: 'active', created_at: '',
})
const form = (over: Partial<ConnectionForm> = {}): ConnectionForm =>
  ({ ...emptyConnectionForm(), name: 'n', host: 'h', username: 'u', ...over })

describe('validateConnection', () => {
  it.each<[string, Partial<ConnectionForm>, string | null]>([
    ['missing name', { name: '  ' }, 'ssh.requiredFields'],
    ['missing host', { host: '' }, 'ssh.requiredFields'],
    ['missing username', { username: '' }, 'ssh.requiredFields'],
    // Required fields come before the method checks.
    ['missing name and user', { name: '', auth_method: 'existing', user_id: 0 }, 'ssh.requiredFields'],
    ['existing without user', { auth_method: 'existing', user_id: 0 }, 'ssh.chooseUser'],
    ['existing with user', { auth_method: 'existing', user_id: 4 }, null],
    ['password missing', { auth_method: 'password', password: '' }, 'ssh.passwordRequired'],
    ['password given', { auth_method: 'password', password: 'x' }, null],
    ['key missing', { auth_method: 'key', private_key: '' }, 'ssh.privateKeyRequired'],
    ['key given', { auth_method: 'key', private_key: '-----BEGIN' }, null],
  ])('%s', (_n, over, want) => expect(validateConnection(form(over))).toBe(want))
})

describe('switchAuthMethod', () => {
  const full = form({ auth_method: 'password', password: 'p', private_key: 'k', user_id: 3, username: 'u' })
  it.each<[ConnectionForm['auth_method'], ConnectionForm['auth_method'], Partial<ConnectionForm>]>([
    ['password', 'key', { password: '', private_key: 'k', user_id: 3, username: 'u' }],
    ['key', 'password', { password: 'p', private_key: '', user_id: 3, username: 'u' }],
    ['existing', 'password', { password: 'p', private_key: 'k', user_id: 0, username: '' }],
    ['password', 'password', { password: 'p' }],
  ])('leaving %s for %s', (from, to, want) => {
    const got = switchAuthMethod({ ...full, auth_method: from }, to)
    expect(got).toMatchObject({ ...want, auth_method: to })
  })

  it('choosing a login user copies its username', () => {
    expect(chooseLoginUser(form(), user(7, 'Ops', 'deploy'))).toMatchObject({ user_id: 7, username: 'deploy' })
  })
})

describe('chooseConnectionTest', () => {
  it.each<[string, Partial<ConnectionForm>, unknown]>([
    ['existing, direct', { auth_method: 'existing', user_id: 2, jump_hosts: [0] },
      { binding: 'TestSSHConnection', args: ['h', 22, 2, 'u'] }],
    ['existing, jumps', { auth_method: 'existing', user_id: 2, jump_hosts: [4, 0, 3] },
      { binding: 'TestSSHConnectionWithTempJumps', args: ['h', 22, 2, 'u', [4, 3]] }],
    ['password, direct', { auth_method: 'password', password: 'p' },
      { binding: 'TestSSHConnectionWithAuth', args: ['h', 22, 'u', 'password', 'p', ''] }],
    ['key, jumps', { auth_method: 'key', private_key: 'K', jump_hosts: [9] },
      { binding: 'TestSSHConnectionWithAuthAndJumps', args: ['h', 22, 'u', 'key', '', 'K', [9]] }],
  ])('%s', (_n, over, want) => expect(chooseConnectionTest(form(over))).toEqual(want))
})

describe('formFromConnection and toFields', () => {
  it('reads stored jump-host text with junk, defaults the method and group', () => {
    const f = formFromConnection(conn({ jump_hosts: '3;;x;5', group: '', auth_method: undefined, status: 'odd' }))
    expect(f).toMatchObject({ jump_hosts: [3, 5], group: 'default', auth_method: 'existing', status: 'active' })
  })

  it('carries the stored secrets into the edit form unchanged', () => {
    const f = formFromConnection(conn({ auth_method: 'key', private_key: 'PK', password: 'pw', sudo_password: 'sp' }))
    expect(toFields(f)).toMatchObject({ auth_method: 'key', private_key: 'PK', password: 'pw', sudo_password: 'sp' })
  })

  it('saves only set jump hosts, in order, trimmed texts and a default group', () => {
    const fields = toFields(form({ name: ' web ', jump_hosts: [5, 0, 2], group: '' }))
    expect(fields).toMatchObject({ name: 'web', jump_hosts: [5, 2], group: 'default' })
  })
})

describe('authLabel', () => {
  const users = [user(1, 'Ops', 'deploy')]
  it.each<[Partial<SSHConnection>, unknown]>([
    [{ auth_method: 'password' }, { kind: 'text', key: 'ssh.authPassword' }],
    [{ auth_method: 'key' }, { kind: 'text', key: 'ssh.authKey' }],
    [{ auth_method: 'existing', user_id: 1 }, { kind: 'user', name: 'Ops', username: 'deploy' }],
    [{ auth_method: undefined, user_id: 1 }, { kind: 'user', name: 'Ops', username: 'deploy' }],
    [{ auth_method: 'existing', user_id: 9 }, { kind: 'text', key: 'ssh.userNotFound' }],
    [{ auth_method: undefined, user_id: 0 }, { kind: 'text', key: 'ssh.authUnknown' }],
  ])('%j', (over, want) => expect(authLabel(conn(over), users)).toEqual(want))
})

describe('filterConnections', () => {
  const list = [
    conn({ id: 1, name: 'Web', host: 'a', username: 'root', group: 'prod' }),
    conn({ id: 2, name: 'db', host: 'b.example', username: 'pg', group: '' }),
    conn({ id: 3, name: 'x', host: 'c', username: 'Deploy', group: 'default' }),
  ]
  it.each<[string | null, string, number[]]>([
    [null, '', [1, 2, 3]],
    ['prod', '', [1]],
    ['default', '', [2, 3]],
    [null, ' WEB ', [1]],
    [null, 'example', [2]],
    [null, 'deploy', [3]],
    ['prod', 'deploy', []],
  ])('group %j, search %j', (g, q, ids) => expect(filterConnections(list, g, q).map((c) => c.id)).toEqual(ids))

  it('offers every connection but the edited one as a jump host', () => {
    expect(jumpHostChoices(list, 2).map((c) => c.id)).toEqual([1, 3])
    expect(jumpHostChoices(list, null)).toHaveLength(3)
  })
})

describe('menuOpensUp', () => {
  it.each([[200, 50, false], [100, 400, true], [100, 80, false], [148, 900, false]])(
    'below %i, above %i', (below, above, want) => expect(menuOpensUp(below, above)).toBe(want),
  )
})
