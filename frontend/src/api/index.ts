// The one module through which views reach the backend. Each function is one
// binding of the application object; argument order follows the binding.
import { bridge } from './bridge'
import type {
  APIKey,
  EventPayloads,
  LocalSSHConfig,
  LockScreenData,
  NotificationRecord,
  SSHConnection,
  User,
} from './types'

function call<T>(method: string, ...args: unknown[]): Promise<T> {
  return bridge().call(method, args) as Promise<T>
}

// A binding whose Go-style result may be null for an empty list.
async function list<T>(method: string): Promise<T[]> {
  return (await call<T[] | null>(method)) ?? []
}

export function on<E extends keyof EventPayloads>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): () => void {
  return bridge().on(event, (payload) => handler(payload as EventPayloads[E]))
}

export const windowControls = () => window.__qel?.window

/** Output of one terminal session ("terminal:output:" + id); returns the unsubscriber. */
export function onTerminalOutput(sessionId: string, handler: (text: string) => void): () => void {
  return bridge().on(`terminal:output:${sessionId}`, (payload) => handler(typeof payload === 'string' ? payload : ''))
}

/** The end of one terminal session ("terminal:close:" + id). */
export function onTerminalClose(sessionId: string, handler: () => void): () => void {
  return bridge().on(`terminal:close:${sessionId}`, () => handler())
}

/** Fields of the connection form in the order the create and update bindings take them. */
export interface ConnectionFields {
  name: string
  host: string
  port: number
  user_id: number
  username: string
  status: string
  jump_hosts: number[]
  sudo_password: string
  auth_method: string
  password: string
  private_key: string
  group: string
}

function connectionArgs(f: ConnectionFields): unknown[] {
  return [
    f.name, f.host, f.port, f.user_id, f.username, f.status, f.jump_hosts,
    f.sudo_password, f.auth_method, f.password, f.private_key, f.group || 'default',
  ]
}

export const api = {
  // Frame
  getLanguage: () => call<string>('GetLanguage'),
  setLanguage: (lang: string) => call<void>('SetLanguage', lang),
  getLockScreenSettings: () => call<LockScreenData>('GetLockScreenSettings'),
  verifyLockScreenPassword: (password: string) => call<boolean>('VerifyLockScreenPassword', password),
  hideWindow: () => call<void>('HideWindow'),
  getNotifications: () => list<NotificationRecord>('GetNotifications'),
  clearNotifications: () => call<void>('ClearNotifications'),
  skipUpdateVersion: (version: string) => call<void>('SkipUpdateVersion', version),
  downloadAndInstallUpdate: () => call<string>('DownloadAndInstallUpdate'),

  // Connections and groups
  getAllSSHConnections: () => list<SSHConnection>('GetAllSSHConnections'),
  createSSHConnectionWithAuth: (f: ConnectionFields) =>
    call<SSHConnection>('CreateSSHConnectionWithAuth', ...connectionArgs(f)),
  updateSSHConnectionWithAuth: (id: number, f: ConnectionFields) =>
    call<void>('UpdateSSHConnectionWithAuth', id, ...connectionArgs(f)),
  copySSHConnection: (id: number) => call<SSHConnection>('CopySSHConnection', id),
  deleteSSHConnection: (id: number) => call<void>('DeleteSSHConnection', id),
  getSSHGroups: () => list<string>('GetSSHGroups'),
  createSSHGroup: (name: string) => call<void>('CreateSSHGroup', name),
  renameSSHGroup: (oldName: string, newName: string) => call<void>('RenameSSHGroup', oldName, newName),
  deleteSSHGroup: (name: string) => call<void>('DeleteSSHGroup', name),

  // Connection tests
  testSSHConnection: (host: string, port: number, userId: number, username: string) =>
    call<boolean>('TestSSHConnection', host, port, userId, username),
  testSSHConnectionWithAuth: (host: string, port: number, username: string, method: string, password: string, privateKey: string) =>
    call<boolean>('TestSSHConnectionWithAuth', host, port, username, method, password, privateKey),
  testSSHConnectionWithTempJumps: (host: string, port: number, userId: number, username: string, jumps: number[]) =>
    call<boolean>('TestSSHConnectionWithTempJumps', host, port, userId, username, jumps),
  testSSHConnectionWithAuthAndJumps: (host: string, port: number, username: string, method: string, password: string, privateKey: string, jumps: number[]) =>
    call<boolean>('TestSSHConnectionWithAuthAndJumps', host, port, username, method, password, privateKey, jumps),

  // Imports
  downloadCSVTemplate: () => call<string>('DownloadCSVTemplate'),
  importSSHConnectionsFromCSV: (text: string) => call<string>('ImportSSHConnectionsFromCSV', text),
  readLocalSSHConfig: () => call<LocalSSHConfig>('ReadLocalSSHConfig'),
  importSSHConfigFile: (text: string) => call<string>('ImportSSHConfigFile', text),

  // Terminal sessions
  sshTerminalOpen: (connectionId: number, cols: number, rows: number) =>
    call<string>('SSHTerminalOpen', connectionId, cols, rows),
  sshTerminalWrite: (sessionId: string, text: string) => call<void>('SSHTerminalWrite', sessionId, text),
  sshTerminalResize: (sessionId: string, cols: number, rows: number) =>
    call<void>('SSHTerminalResize', sessionId, cols, rows),
  sshTerminalTrackCommand: (sessionId: string, command: string) =>
    call<void>('SSHTerminalTrackCommand', sessionId, command),
  sshTerminalClose: (sessionId: string) => call<void>('SSHTerminalClose', sessionId),

  // Login users
  getAllUsers: () => list<User>('GetAllUsers'),
  createUser: (name: string, username: string, authType: string, password: string, keyId: string, role: string, note: string) =>
    call<User>('CreateUser', name, username, authType, password, keyId, role, note),
  updateUserAuth: (id: number, name: string, username: string, authType: string, password: string, keyId: string, role: string, status: string, note: string) =>
    call<void>('UpdateUserAuth', id, name, username, authType, password, keyId, role, status, note),
  deleteUser: (id: number) => call<void>('DeleteUser', id),

  // Keys
  getAllKeys: () => list<APIKey>('GetAllKeys'),
  createKey: (name: string, type: string, length: number, passphrase: string, remark: string) =>
    call<APIKey>('CreateKey', name, type, length, passphrase, remark),
  importKey: (name: string, keyText: string, passphrase: string) =>
    // The store detects the real type when given this label.
    call<APIKey>('ImportKey', name, keyText, 'API密钥', passphrase),
  updateKey: (id: number, name: string, remark: string) => call<void>('UpdateKey', id, name, remark),
  deleteKey: (id: number) => call<void>('DeleteKey', id),
  openFileDialogAndRead: (title: string) => call<string>('OpenFileDialogAndRead', title),
}

export type Api = typeof api
