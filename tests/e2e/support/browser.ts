import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { chromium, type Browser, type Page } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import { Webhost } from './webhost'

// Debian's chromium, never a downloaded build; quiet and offline apart from loopback.
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
]

export interface Session {
  host: Webhost
  browser: Browser
  page: Page
  /** Console errors and page errors seen so far; tests assert there are none. */
  errors: string[]
  /** Requests that left loopback: the page must never fetch from the network. */
  offsite: string[]
  screenshot(name: string): Promise<void>
  close(): Promise<void>
}

async function openSession(): Promise<Session> {
  const host = await Webhost.start()
  // launch() gives every browser a fresh temporary profile.
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, headless: true })
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, permissions: ['clipboard-read', 'clipboard-write'] })
  const page = await context.newPage()
  const errors: string[] = []
  const offsite: string[] = []
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text())
  })
  page.on('pageerror', (e) => errors.push(e.message))
  page.on('request', (r) => {
    if (!r.url().startsWith(host.origin)) offsite.push(r.url())
  })
  const out = join(process.env.QEL_TEST_OUTPUT ?? join(process.cwd(), '../test-output'), 'screenshots')
  mkdirSync(out, { recursive: true })
  await page.goto(host.pageUrl)
  return {
    host,
    browser,
    page,
    errors,
    offsite,
    screenshot: async (name) => {
      await page.screenshot({ path: join(out, `${name}.png`) })
    },
    close: async () => {
      await browser.close()
      await host.stop()
    },
  }
}

/**
 * The session a test file's tests share: opened before the first test, taken
 * by `ready` to where the tests start, and closed after the last test. The
 * returned object stands for that session, so the file keeps it in a constant
 * and reads its members inside hooks and tests only; the fixture closes it.
 */
export function fileSession(ready?: (s: Session) => Promise<void>): Omit<Session, 'close'> {
  let opened: Session | undefined
  beforeAll(async () => {
    opened = await openSession()
    await ready?.(opened)
  })
  afterAll(async () => {
    await opened?.close()
  })
  const current = (): Session => {
    if (!opened) throw new Error('the session is opened before the first test of the file')
    return opened
  }
  return {
    get host() { return current().host },
    get browser() { return current().browser },
    get page() { return current().page },
    get errors() { return current().errors },
    get offsite() { return current().offsite },
    screenshot: (name) => current().screenshot(name),
  }
}
