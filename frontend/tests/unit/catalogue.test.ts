import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { makeI18n, messages } from '../../src/i18n'

type Tree = { [k: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k
    if (typeof v === 'string') out.set(key, v)
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv)
  }
  return out
}

const zh = flatten(messages.zh as unknown as Tree)
const en = flatten(messages.en as unknown as Tree)
const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort()

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name)
    return statSync(p).isDirectory() ? sourceFiles(p) : /\.(ts|vue)$/.test(name) ? [p] : []
  })
}

describe('text catalogue', () => {
  it('has the same keys in Chinese and English', () => {
    expect([...en.keys()].sort()).toEqual([...zh.keys()].sort())
  })

  it('uses the same placeholders in both languages', () => {
    for (const [key, text] of zh) expect(placeholders(en.get(key) ?? ''), key).toEqual(placeholders(text))
  })

  it('has no empty texts', () => {
    for (const [key, text] of [...zh, ...en]) expect(text.trim(), key).not.toBe('')
  })

  it('renders every text in both languages without message syntax errors', () => {
    for (const lang of ['zh', 'en'] as const) {
      const { global } = makeI18n(lang)
      for (const key of zh.keys()) {
        const params = Object.fromEntries(placeholders(zh.get(key) ?? '').map((p) => [p, `<${p}>`]))
        const out = global.t(key, params)
        expect(out, `${lang} ${key}`).not.toBe(key)
        expect(out, `${lang} ${key}`).not.toMatch(/\{\w+\}/)
      }
    }
  })

  it('holds every key the page refers to', () => {
    const groups = Object.keys(messages.zh).join('|')
    const keyRef = new RegExp(`['\`](?:${groups})\\.[A-Za-z_]+['\`]`, 'g')
    const src = join(__dirname, '../../src')
    const missing: string[] = []
    for (const file of sourceFiles(src)) {
      for (const m of readFileSync(file, 'utf8').matchAll(keyRef)) {
        const key = m[0].slice(1, -1)
        if (!zh.has(key)) missing.push(`${file.slice(src.length)}: ${key}`)
      }
    }
    expect(missing).toEqual([])
  })

  it('falls back to Chinese for an unknown language', () => {
    expect(makeI18n('fr').global.locale.value).toBe('zh')
  })
})
