import type { User, UserAuthType } from '../api/types'

export interface UserForm {
  name: string
  username: string
  auth_type: UserAuthType
  password: string
  key_id: number
  role: string
  status: string
  note: string
}

export function emptyUserForm(): UserForm {
  return { name: '', username: '', auth_type: 'password', password: '', key_id: 0, role: 'user', status: 'active', note: '' }
}

/** The edit form starts with an empty password; leaving it empty keeps the stored one. */
export function userFormFrom(u: User): UserForm {
  return {
    name: u.name,
    username: u.username,
    auth_type: u.auth_type === 'key' ? 'key' : 'password',
    password: '',
    key_id: u.key_id ?? 0,
    role: u.role || 'user',
    status: u.status || 'active',
    note: u.note ?? '',
  }
}

export type UserValidationKey = 'users.requiredFields' | 'users.passwordRequired' | 'users.keyRequired'

export type UserFormMode = 'create' | 'edit'

export function validateUser(form: UserForm, mode: UserFormMode): UserValidationKey | null {
  if (!form.name.trim() || !form.username.trim()) return 'users.requiredFields'
  // An edit may leave the password empty to keep the stored one.
  if (form.auth_type === 'password' && !form.password && mode === 'create') return 'users.passwordRequired'
  if (form.auth_type === 'key' && !(form.key_id > 0)) return 'users.keyRequired'
  return null
}

/** The key id goes to the backend as decimal text, empty when none is chosen. */
export function keyIdText(form: UserForm): string {
  return form.auth_type === 'key' && form.key_id > 0 ? String(form.key_id) : ''
}

export type KeyNameLabel = { kind: 'name'; name: string } | { kind: 'unset' } | { kind: 'missing' }

export function keyNameOf(u: Pick<User, 'key_id'>, keys: readonly { id: number; name: string }[]): KeyNameLabel {
  if (!u.key_id) return { kind: 'unset' }
  const k = keys.find((x) => x.id === u.key_id)
  return k ? { kind: 'name', name: k.name } : { kind: 'missing' }
}
