import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import { fileSession } from './support/browser'
import { harnessEnv } from './support/harness'
import { chooseOption, errorBox, toast } from './support/ui'

const env = harnessEnv()
const s = fileSession(async ({ page }) => {
  await page.getByTestId('nav-key').click()
  await page.getByTestId('key-view').waitFor()
})

async function createKey(name: string, type: 'RSA' | 'ECC', length: string) {
  await s.page.getByTestId('open-key-create').click()
  await s.page.getByTestId('key-name').fill(name)
  await s.page.getByTestId('key-type').selectOption(type)
  await s.page.getByTestId('key-length').selectOption(length)
  await s.page.getByTestId('key-create-submit').click()
}

async function importKey(name: string, text: string) {
  await s.page.getByTestId('open-key-import').click()
  await s.page.getByTestId('import-name').fill(name)
  await s.page.getByTestId('import-text').fill(text)
  await s.page.getByTestId('import-submit').click()
}

describe('keys', () => {
  it('generates a key and refuses a second key of the same name', async () => {
    await s.page.getByTestId('open-key-create').click()
    // Switching the type resets the length to that type's first size.
    await s.page.getByTestId('key-type').selectOption('ECC')
    expect(await s.page.getByTestId('key-length').inputValue()).toBe('256')
    await s.screenshot('key-create-form')
    await s.page.getByRole('button', { name: '取消' }).click()

    await createKey('gen-ecc', 'ECC', '384')
    await toast(s.page, 'success', '密钥创建成功！')
    await s.page.getByTestId('key-row-gen-ecc').waitFor()

    await createKey('gen-ecc', 'RSA', '2048')
    expect(await errorBox(s.page)).toBe('密钥名已存在')
    await s.page.getByRole('button', { name: '取消' }).click()

    await s.page.getByTestId('key-row-gen-ecc').getByTestId('key-view-btn').click()
    await expect.poll(() => s.page.getByTestId('key-details').textContent()).toContain('ecdsa-sha2-nistp384')
    await s.screenshot('key-details')
    await s.page.getByTestId('key-details').getByRole('button', { name: '关闭' }).click()
    await s.screenshot('key-view')
  })

  it('imports a private key, and reports the same key imported twice', async () => {
    const rsa = readFileSync(env.QEL_SSH_KEY_RSA, 'utf8')
    await importKey('harness-rsa', rsa)
    await toast(s.page, 'success', '密钥导入成功！')
    await s.page.getByTestId('key-row-harness-rsa').waitFor()

    await importKey('harness-rsa-again', rsa)
    expect(await errorBox(s.page)).toBe('私钥已存在')
    await s.page.getByRole('button', { name: '取消' }).click()

    await importKey('junk', 'not a key at all')
    expect(await errorBox(s.page)).toMatch(/^导入密钥失败：/)
    await s.page.getByRole('button', { name: '取消' }).click()
  })

  it('logs in with the imported key through a key login user', async () => {
    await s.page.getByTestId('nav-users').click()
    await s.page.getByTestId('add-user').click()
    await s.page.getByTestId('user-name').fill('key-user')
    await s.page.getByTestId('user-username').fill(env.QEL_SSH_USER)
    await s.page.getByTestId('user-auth').selectOption('key')
    await chooseOption(s.page, 'user-key', 'harness-rsa')
    await s.page.getByTestId('user-save').click()
    await toast(s.page, 'success', '用户添加成功')

    await s.page.getByTestId('nav-ssh').click()
    await s.page.getByTestId('add-connection').click()
    await s.page.getByTestId('conn-name').fill('by-key')
    await s.page.getByTestId('conn-host').fill(env.QEL_SSH_HOST)
    await s.page.getByTestId('conn-port').fill(env.QEL_SSH_PORT)
    await chooseOption(s.page, 'conn-user', 'key-user')
    await s.page.getByTestId('conn-test').click()
    await toast(s.page, 'success', 'SSH连接测试成功：服务器可达')
    await s.page.getByRole('button', { name: '取消' }).click()
  })

  it('deletes a key after confirmation', async () => {
    await s.page.getByTestId('nav-key').click()
    await s.page.getByTestId('key-row-gen-ecc').getByTestId('key-delete').click()
    await s.page.getByTestId('confirm-ok').click()
    await toast(s.page, 'success', '密钥删除成功！')
    await s.page.getByTestId('key-row-gen-ecc').waitFor({ state: 'detached' })
  })

  it('raised no page errors', () => {
    expect(s.errors).toEqual([])
  })
})
