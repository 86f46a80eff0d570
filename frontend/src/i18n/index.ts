import { createI18n } from 'vue-i18n'
import zh from './zh'
import en from './en'
import { isLanguage, type Catalogue, type Language } from './catalogue'

export const messages: Record<Language, Catalogue> = { zh, en }

export function makeI18n(language: string) {
  return createI18n<[Catalogue], Language, false>({
    legacy: false,
    locale: isLanguage(language) ? language : 'zh',
    fallbackLocale: 'zh',
    messages,
  })
}

export type PageI18n = ReturnType<typeof makeI18n>
