import { describe, expect, it } from 'vitest'
import { createKeyError, defaultLength, importKeyError, KEY_LENGTHS } from '../../src/lib/keyErrors'

describe('importKeyError', () => {
  it.each([
    ['SSH private key with this fingerprint already exists', { key: 'key.privateKeyExists' }],
    ["key name 'a' already exists", { key: 'key.nameExists' }],
    ['private key appears to be encrypted, please provide passphrase', { key: 'key.keyEncrypted' }],
    ['failed to parse private key: incorrect passphrase or invalid key format', { key: 'key.badPassphrase' }],
    ['could not detect key type from provided content', { key: 'key.importFailed', detail: 'could not detect key type from provided content' }],
  ])('%s', (text, want) => expect(importKeyError(text)).toEqual(want))
})

describe('createKeyError', () => {
  it.each([
    ["key name 'a' already exists", { key: 'key.nameExists' }],
    ['invalid RSA key length: 1024', { key: 'key.createFailed', detail: 'invalid RSA key length: 1024' }],
  ])('%s', (text, want) => expect(createKeyError(text)).toEqual(want))
})

describe('key lengths', () => {
  it('offers the generator lengths and resets to the first on a type switch', () => {
    expect(KEY_LENGTHS).toEqual({ RSA: [2048, 3072, 4096, 8192], ECC: [256, 384, 521] })
    expect(defaultLength('RSA')).toBe(2048)
    expect(defaultLength('ECC')).toBe(256)
  })
})
