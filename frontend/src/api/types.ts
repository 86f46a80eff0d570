// Records exchanged with the backend, with the JSON keys it uses.

export type AuthMethod = 'password' | 'key' | 'existing'

export interface SSHConnection {
  id: number
  name: string
  host: string
  port: number
  user_id: number
  username: string
  jump_hosts?: string
  group: string
  status: string
  created_at: string
  sudo_password?: string
  has_sudo_password: boolean
  auth_method?: string
  password?: string
  private_key?: string
}

export type UserAuthType = 'password' | 'key'

export interface User {
  id: number
  name: string
  username: string
  auth_type: string
  password: string
  encrypted_password?: string
  key_id: number | null
  role: string
  status: string
  created_at: string
  note?: string
}

export type KeyType = 'RSA' | 'ECC'

export interface APIKey {
  id: number
  name: string
  created_at: string
  type: string
  ssh_private_key: string
  ssh_public_key: string
  public_key_fingerprint?: string
  ssh_private_key_fingerprint?: string
  password?: string
  length?: number
  remark?: string
}

export interface LockScreenData {
  enabled: boolean
  timeoutMinutes: number
  hasPassword: boolean
}

export interface NotificationRecord {
  id: number
  category: string
  title: string
  body: string
  level: string
  time: string
}

export interface UpdateInfo {
  current: string
  latest: string
  available: boolean
  mandatory: boolean
  notes: string
  releasedAt: string
  downloadUrl: string
  size: number
  skipped: boolean
  error?: string
}

export interface LocalSSHConfig {
  path: string
  content: string
}

export type Language = 'zh' | 'en'

// Named events the page listens to, with their payloads.
export interface EventPayloads {
  'notify:new': NotificationRecord
  'update:available': UpdateInfo
}
