import { describe, expect, it } from 'vitest'
import { errorText, translateErrorCode } from '../../src/lib/errorCodes'
import zh from '../../src/i18n/zh'
import en from '../../src/i18n/en'

const lookupIn = (table: Record<string, string>) => (code: string) => table[code]

describe('translateErrorCode', () => {
  it.each([
    ['ERR_AUTH_FAILED: ssh: handshake failed', zh.errors, '认证失败'],
    ['ERR_TIMEOUT: dial tcp: i/o timeout', en.errors, 'Connection timed out'],
    ['ERR_HOST_UNREACHABLE: no route', en.errors, 'Host unreachable'],
    // Unknown code, lower-case code, code not at the start, no colon: unchanged.
    ['ERR_SOMETHING_NEW: x', en.errors, 'ERR_SOMETHING_NEW: x'],
    ['err_auth_failed: x', en.errors, 'err_auth_failed: x'],
    ['failed: ERR_AUTH_FAILED: x', en.errors, 'failed: ERR_AUTH_FAILED: x'],
    ['ERR_AUTH_FAILED denied', en.errors, 'ERR_AUTH_FAILED denied'],
    ['SSH connection failed: ssh: unable to authenticate', zh.errors, 'SSH connection failed: ssh: unable to authenticate'],
    ['', zh.errors, ''],
  ])('%j', (message, table, want) => {
    expect(translateErrorCode(message, lookupIn(table))).toBe(want)
  })

  it('knows all ten codes in both languages', () => {
    const codes = ['ERR_AUTH_FAILED', 'ERR_CONN_FAILED', 'ERR_HOST_UNREACHABLE', 'ERR_PERMISSION_DENIED',
      'ERR_FILE_NOT_FOUND', 'ERR_TIMEOUT', 'ERR_INVALID_KEY', 'ERR_INVALID_PASSWORD', 'ERR_PORT_IN_USE', 'ERR_TUNNEL_FAILED']
    for (const table of [zh.errors, en.errors]) {
      expect(Object.keys(table).sort()).toEqual([...codes].sort())
      for (const c of codes) expect(translateErrorCode(`${c}: cause`, lookupIn(table))).not.toContain(c)
    }
  })
})

describe('errorText', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain text', 'plain text'],
    [42, '42'],
  ])('%j', (err, want) => expect(errorText(err)).toBe(want))
})
