// The key store reports failures in English; the page maps the ones a user
// can act on to its own texts. Order matters: a duplicate private key also
// says "already exists".
export type KeyMessage =
  | { key: 'key.privateKeyExists' | 'key.nameExists' | 'key.keyEncrypted' | 'key.badPassphrase' }
  | { key: 'key.importFailed' | 'key.createFailed'; detail: string }

export function importKeyError(text: string): KeyMessage {
  if (text.includes('already exists') && text.includes('SSH private key')) return { key: 'key.privateKeyExists' }
  if (text.includes('already exists')) return { key: 'key.nameExists' }
  if (text.includes('encrypted')) return { key: 'key.keyEncrypted' }
  if (text.includes('passphrase')) return { key: 'key.badPassphrase' }
  return { key: 'key.importFailed', detail: text }
}

export function createKeyError(text: string): KeyMessage {
  return text.includes('already exists') ? { key: 'key.nameExists' } : { key: 'key.createFailed', detail: text }
}

export const KEY_LENGTHS = { RSA: [2048, 3072, 4096, 8192], ECC: [256, 384, 521] } as const

export type KeyKind = keyof typeof KEY_LENGTHS

/** Switching the type resets the length to that type's first choice. */
export function defaultLength(type: KeyKind): number {
  return KEY_LENGTHS[type][0]
}
