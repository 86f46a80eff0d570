import { describe, expect, it } from 'vitest'
import type { SSHConnection } from '../../src/api/types'
import {
  connectionSubtitle, matchCommands, matchConnections, moveSelection, searchMode, TEXT_RESULT_LIMIT,
} from '../../src/lib/search'

const conn = (id: number, name: string, host: string, group = 'default'): SSHConnection => ({
  id, name, host, port: 22, user_id: 0, username: 'root', group, status: 'active', created_at: '', has_sudo_password: false,
})

const LABELS: Record<string, string> = { 'nav.ssh': 'SSH', 'nav.key': '密钥', 'nav.users': 'Users' }

describe('searchMode', () => {
  it.each([['', 'empty'], ['   ', 'empty'], ['/', 'command'], ['/ke', 'command'], ['web', 'text']])('%j', (q, want) => {
    expect(searchMode(q)).toBe(want)
  })
})

describe('matchCommands', () => {
  it.each([
    ['/', ['ssh', 'key', 'users']],
    ['/  ', ['ssh', 'key', 'users']],
    ['/KE', ['key']],
    ['/us', ['users']],
    ['/密钥', ['key']],
    ['/nothing', []],
  ])('%j', (q, want) => {
    expect(matchCommands(q, (k) => LABELS[k]).map((c) => c.key)).toEqual(want)
  })
})

describe('matchConnections', () => {
  const list = [conn(1, 'Web-1', '10.0.0.1'), conn(2, 'db', 'db.example', 'Prod'), conn(3, 'cache', '10.0.0.9')]
  it.each([
    ['web', [1]],
    ['10.0.0', [1, 3]],
    ['prod', [2]],
    ['  DB  ', [2]],
    ['zzz', []],
    ['', []],
  ])('%j', (q, ids) => expect(matchConnections(q, list).map((c) => c.id)).toEqual(ids))

  it('returns at most ten results', () => {
    const many = Array.from({ length: 15 }, (_, i) => conn(i, `srv${i}`, 'h'))
    expect(matchConnections('srv', many)).toHaveLength(TEXT_RESULT_LIMIT)
  })
})

describe('connectionSubtitle', () => {
  it('shows the group only when it is not the default', () => {
    expect(connectionSubtitle(conn(1, 'a', 'h1'))).toBe('root@h1:22')
    expect(connectionSubtitle(conn(1, 'a', 'h1', 'prod'))).toBe('root@h1:22 · prod')
  })
})

describe('moveSelection', () => {
  it.each([[0, 1, 3, 1], [2, 1, 3, 0], [0, -1, 3, 2], [-1, 1, 3, 0], [0, 1, 0, -1]])(
    'from %i by %i in %i rows', (i, d, n, want) => expect(moveSelection(i, d, n)).toBe(want),
  )
})
