import { describe, expect, it } from 'vitest'
import type { User } from '../../src/api/types'
import { emptyUserForm, keyIdText, keyNameOf, userFormFrom, validateUser, type UserForm } from '../../src/lib/userForm'

const form = (over: Partial<UserForm> = {}): UserForm => ({ ...emptyUserForm(), name: 'n', username: 'u', ...over })

describe('validateUser', () => {
  it.each<[string, Partial<UserForm>, 'create' | 'edit', string | null]>([
    ['missing name', { name: ' ' }, 'create', 'users.requiredFields'],
    ['missing username', { username: '' }, 'create', 'users.requiredFields'],
    ['password user without password', { password: '' }, 'create', 'users.passwordRequired'],
    ['password user with password', { password: 'x' }, 'create', null],
    ['key user without key', { auth_type: 'key', key_id: 0 }, 'create', 'users.keyRequired'],
    ['key user with key', { auth_type: 'key', key_id: 2 }, 'create', null],
    // Editing without typing a password keeps the stored one.
    ['edit with empty password', { password: '' }, 'edit', null],
    ['edit key user without key', { auth_type: 'key', key_id: 0 }, 'edit', 'users.keyRequired'],
  ])('%s', (_n, over, mode, want) => expect(validateUser(form(over), mode)).toBe(want))
})

describe('user form values', () => {
  it('starts with the documented defaults', () => {
    expect(emptyUserForm()).toMatchObject({ auth_type: 'password', role: 'user', status: 'active' })
  })

  it('an edit form starts with an empty password', () => {
    const u: User = { id: 3, name: 'a', username: 'b', auth_type: 'key', password: '', key_id: 4, role: 'admin', status: 'inactive', created_at: '', note: 'n' }
    expect(userFormFrom(u)).toEqual({ name: 'a', username: 'b', auth_type: 'key', password: '', key_id: 4, role: 'admin', status: 'inactive', note: 'n' })
  })

  it.each<[Partial<UserForm>, string]>([
    [{ auth_type: 'key', key_id: 7 }, '7'],
    [{ auth_type: 'key', key_id: 0 }, ''],
    [{ auth_type: 'password', key_id: 7 }, ''],
  ])('key id text of %j', (over, want) => expect(keyIdText(form(over))).toBe(want))

  it.each([
    [null, { kind: 'unset' }],
    [2, { kind: 'name', name: 'deploy-key' }],
    [9, { kind: 'missing' }],
  ])('key name for key_id %j', (key_id, want) => {
    expect(keyNameOf({ key_id }, [{ id: 2, name: 'deploy-key' }])).toEqual(want)
  })
})
