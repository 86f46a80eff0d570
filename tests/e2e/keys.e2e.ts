import { readFileSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openSession, type Session } from './support/browser'
import { harnessEnv } from './support/harness'
import { chooseOption, errorBox, toast } from './support/ui'

const env = harnessEnv()
let s: Session
let page: Page

beforeAll(async () => {
  s = await openSession()
  page = s.page
  await page.getByTestId('nav-key').click()
  await page.getByTestId('key-view').waitFor()
})
afterAll(async () => {
  await s?.close()
})

async function createKey(name: string, type: 'RSA' | 'ECC', length: string) {
  await page.getByTestId('open-key-create').click()
  await page.getByTestId('key-name').fill(name)
  await page.getByTestId('key-type').selectOption(type)
  await page.getByTestId('key-length').selectOption(length)
  await page.getByTestId('key-create-submit').click()
}

async function importKey(name: string, text: string) {
  await page.getByTestId('open-key-import').click()
  await page.getByTestId('import-name').fill(name)
  await page.getByTestId('import-text').fill(text)
  await page.getByTestId('import-submit').click()
}

describe('keys', () => {
  it('generates a key and refuses a second key of the same name', async () => {
    await page.getByTestId('open-key-create').click()
    // Switching the type resets the length to that type's first size.
    await page.getByTestId('key-type').selectOption('ECC')
    expect(await page.getByTestId('key-length').inputValue()).toBe('256')
    await s.screenshot('key-create-form')
    await page.getByRole('button', { name: '取消' }).click()

    await createKey('gen-ecc', 'ECC', '384')
    await toast(page, 'success', '密钥创建成功！')
    await page.getByTestId('key-row-gen-ecc').waitFor()

    await createKey('gen-ecc', 'RSA', '2048')
    expect(await errorBox(page)).toBe('密钥名已存在')
    await page.getByRole('button', { name: '取消' }).click()

    await page.getByTestId('key-row-gen-ecc').getByTestId('key-view-btn').click()
    await expect.poll(() => page.getByTestId('key-details').textContent()).toContain('ecdsa-sha2-nistp384')
    await s.screenshot('key-details')
    await page.getByTestId('key-details').getByRole('button', { name: '关闭' }).click()
    await s.screenshot('key-view')
  })

  it('imports a private key, and reports the same key imported twice', async () => {
    const rsa = readFileSync(env.QEL_SSH_KEY_RSA, 'utf8')
    await importKey('harness-rsa', rsa)
    await toast(page, 'success', '密钥导入成功！')
    await page.getByTestId('key-row-harness-rsa').waitFor()

    await importKey('harness-rsa-again', rsa)
    expect(await errorBox(page)).toBe('私钥已存在')
    await page.getByRole('button', { name: '取消' }).click()

    await importKey('junk', 'not a key at all')
    expect(await errorBox(page)).toMatch(/^导入密钥失败：/)
    await page.getByRole('button', { name: '取消' }).click()
  })

  it('logs in with the imported key through a key login user', async () => {
    await page.getByTestId('nav-users').click()
    await page.getByTestId('add-user').click()
    await page.getByTestId('user-name').fill('key-user')
    await page.getByTestId('user-username').fill(env.QEL_SSH_USER)
    await page.getByTestId('user-auth').selectOption('key')
    await chooseOption(page, 'user-key', 'harness-rsa')
    await page.getByTestId('user-save').click()
    await toast(page, 'success', '用户添加成功')

    await page.getByTestId('nav-ssh').click()
    await page.getByTestId('add-connection').click()
    await page.getByTestId('conn-name').fill('by-key')
    await page.getByTestId('conn-host').fill(env.QEL_SSH_HOST)
    await page.getByTestId('conn-port').fill(env.QEL_SSH_PORT)
    await chooseOption(page, 'conn-user', 'key-user')
    await page.getByTestId('conn-test').click()
    await toast(page, 'success', 'SSH连接测试成功：服务器可达')
    await page.getByRole('button', { name: '取消' }).click()
  })

  it('deletes a key after confirmation', async () => {
    await page.getByTestId('nav-key').click()
    await page.getByTestId('key-row-gen-ecc').getByTestId('key-delete').click()
    await page.getByTestId('confirm-ok').click()
    await toast(page, 'success', '密钥删除成功！')
    await page.getByTestId('key-row-gen-ecc').waitFor({ state: 'detached' })
  })

  it('raised no page errors', () => {
    expect(s.errors).toEqual([])
  })
})
