import type zh from './zh'

type Texts<T> = { [K in keyof T]: T[K] extends string ? string : Texts<T[K]> }

/** The shape every language table has: the Chinese table's keys, any texts. */
export type Catalogue = Texts<typeof zh>

export type Language = 'zh' | 'en'

export function isLanguage(v: unknown): v is Language {
  return v === 'zh' || v === 'en'
}
