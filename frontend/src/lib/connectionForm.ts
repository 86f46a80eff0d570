import type { AuthMethod, SSHConnection, User } from '../api/types'
import type { ConnectionFields } from '../api'
import { parseJumpHosts, setJumpHosts } from './jumpHosts'

export interface ConnectionForm {
  name: string
  host: string
  port: number
  user_id: number
  username: string
  password: string
  private_key: string
  jump_hosts: number[]
  group: string
  status: 'active' | 'inactive'
  sudo_password: string
  auth_method: AuthMethod
}

export function emptyConnectionForm(group = 'default'): ConnectionForm {
  return {
    name: '', host: '', port: 22, user_id: 0, username: '', password: '', private_key: '',
    jump_hosts: [], group, status: 'active', sudo_password: '', auth_method: 'existing',
  }
}

function authMethodOf(v: string | undefined): AuthMethod {
  return v === 'password' || v === 'key' ? v : 'existing'
}

/** The edit form shows what the list returned, secrets included, and sends it back unchanged. */
export function formFromConnection(c: SSHConnection): ConnectionForm {
  return {
    name: c.name,
    host: c.host,
    port: c.port,
    user_id: c.user_id ?? 0,
    username: c.username,
    password: c.password ?? '',
    private_key: c.private_key ?? '',
    jump_hosts: parseJumpHosts(c.jump_hosts),
    group: c.group || 'default',
    status: c.status === 'inactive' ? 'inactive' : 'active',
    sudo_password: c.sudo_password ?? '',
    auth_method: authMethodOf(c.auth_method),
  }
}

/** Switching method clears the credentials of the method left, so no stale secret is saved. */
export function switchAuthMethod(form: ConnectionForm, method: AuthMethod): ConnectionForm {
  const next = { ...form, auth_method: method }
  if (form.auth_method === method) return next
  if (form.auth_method === 'password') next.password = ''
  if (form.auth_method === 'key') next.private_key = ''
  if (form.auth_method === 'existing') {
    next.user_id = 0
    next.username = ''
  }
  return next
}

/** Choosing a login user copies its account name into the form. */
export function chooseLoginUser(form: ConnectionForm, user: User | undefined): ConnectionForm {
  return user ? { ...form, user_id: user.id, username: user.username } : { ...form, user_id: 0 }
}

export type ValidationKey =
  | 'ssh.requiredFields'
  | 'ssh.chooseUser'
  | 'ssh.passwordRequired'
  | 'ssh.privateKeyRequired'

/** The first problem, in the order the user is told about them, or null. */
export function validateConnection(form: ConnectionForm): ValidationKey | null {
  if (!form.name.trim() || !form.host.trim() || !form.username.trim()) return 'ssh.requiredFields'
  if (form.auth_method === 'existing' && !(form.user_id > 0)) return 'ssh.chooseUser'
  if (form.auth_method === 'password' && !form.password) return 'ssh.passwordRequired'
  if (form.auth_method === 'key' && !form.private_key) return 'ssh.privateKeyRequired'
  return null
}

export function validPort(port: number): boolean {
  return Number.isInteger(port) && port >= 1 && port <= 65535
}

export function toFields(form: ConnectionForm): ConnectionFields {
  return {
    name: form.name.trim(),
    host: form.host.trim(),
    port: form.port,
    user_id: form.user_id,
    username: form.username.trim(),
    status: form.status,
    jump_hosts: setJumpHosts(form.jump_hosts),
    sudo_password: form.sudo_password,
    auth_method: form.auth_method,
    password: form.password,
    private_key: form.private_key,
    group: form.group || 'default',
  }
}

/** Which of the four test bindings a form is tested with, and its arguments. */
export type ConnectionTest =
  | { binding: 'TestSSHConnection'; args: [string, number, number, string] }
  | { binding: 'TestSSHConnectionWithAuth'; args: [string, number, string, string, string, string] }
  | { binding: 'TestSSHConnectionWithTempJumps'; args: [string, number, number, string, number[]] }
  | { binding: 'TestSSHConnectionWithAuthAndJumps'; args: [string, number, string, string, string, string, number[]] }

export function chooseConnectionTest(form: ConnectionForm): ConnectionTest {
  const f = toFields(form)
  const jumps = f.jump_hosts
  if (form.auth_method === 'existing') {
    return jumps.length > 0
      ? { binding: 'TestSSHConnectionWithTempJumps', args: [f.host, f.port, f.user_id, f.username, jumps] }
      : { binding: 'TestSSHConnection', args: [f.host, f.port, f.user_id, f.username] }
  }
  return jumps.length > 0
    ? { binding: 'TestSSHConnectionWithAuthAndJumps', args: [f.host, f.port, f.username, f.auth_method, f.password, f.private_key, jumps] }
    : { binding: 'TestSSHConnectionWithAuth', args: [f.host, f.port, f.username, f.auth_method, f.password, f.private_key] }
}

/** How the list describes a connection's authentication. */
export type AuthLabel =
  | { kind: 'text'; key: 'ssh.authPassword' | 'ssh.authKey' | 'ssh.userNotFound' | 'ssh.authUnknown' }
  | { kind: 'user'; name: string; username: string }

export function authLabel(c: SSHConnection, users: readonly User[]): AuthLabel {
  if (c.auth_method === 'password') return { kind: 'text', key: 'ssh.authPassword' }
  if (c.auth_method === 'key') return { kind: 'text', key: 'ssh.authKey' }
  if (c.auth_method === 'existing' || c.user_id > 0) {
    const u = users.find((x) => x.id === c.user_id)
    return u ? { kind: 'user', name: u.name, username: u.username } : { kind: 'text', key: 'ssh.userNotFound' }
  }
  return { kind: 'text', key: 'ssh.authUnknown' }
}

/** Connections shown for the chosen group chip and search text. */
export function filterConnections(
  list: readonly SSHConnection[],
  group: string | null,
  search: string,
): SSHConnection[] {
  const q = search.trim().toLowerCase()
  return list.filter((c) => {
    if (group !== null && (c.group || 'default') !== group) return false
    if (!q) return true
    return [c.name, c.host, c.username].some((f) => (f ?? '').toLowerCase().includes(q))
  })
}

/** Jump-host candidates: every connection except the one being edited. */
export function jumpHostChoices(list: readonly SSHConnection[], editingId: number | null): SSHConnection[] {
  return list.filter((c) => c.id !== editingId)
}

/** Height the row actions menu needs below its button, in px. */
export const ACTIONS_MENU_HEIGHT = 148

export function menuOpensUp(spaceBelow: number, spaceAbove: number): boolean {
  return spaceBelow < ACTIONS_MENU_HEIGHT && spaceAbove > spaceBelow
}
