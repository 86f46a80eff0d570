import { describe, expect, it } from 'vitest'
import { fileSession } from './support/browser'
import { harnessEnv } from './support/harness'
import { chooseOption, errorBox, rowCount, toast } from './support/ui'

const env = harnessEnv()
const s = fileSession(({ page }) => page.getByTestId('ssh-view').waitFor())

async function openAddForm() {
  await s.page.getByTestId('add-connection').click()
  await s.page.getByTestId('connection-form').waitFor()
}

async function fillPasswordConnection(name: string, host: string, port: string, password: string) {
  await s.page.getByTestId('conn-name').fill(name)
  await s.page.getByTestId('conn-host').fill(host)
  await s.page.getByTestId('conn-port').fill(port)
  await s.page.getByTestId('auth-password').check()
  await s.page.getByTestId('conn-username').fill(env.QEL_SSH_USER)
  await s.page.getByTestId('conn-password').fill(password)
}

async function save(message: string) {
  await s.page.getByTestId('conn-save').click()
  await toast(s.page, 'success', message)
  await s.page.getByTestId('connection-form').waitFor({ state: 'detached' })
}

async function rowAction(name: string, action: 'conn-copy' | 'conn-edit' | 'conn-delete') {
  await s.page.getByTestId(`conn-row-${name}`).getByTestId('conn-actions').click()
  await s.page.getByTestId(action).click()
}

describe('login users and connections', () => {
  it('creates a login user through the Users form', async () => {
    await s.page.getByTestId('nav-users').click()
    await s.page.getByTestId('add-user').click()
    await s.page.getByTestId('user-save').click()
    expect(await errorBox(s.page)).toBe('请填写必要的字段')
    await s.page.getByTestId('user-name').fill('ops')
    await s.page.getByTestId('user-username').fill(env.QEL_SSH_USER)
    await s.page.getByTestId('user-save').click()
    expect(await errorBox(s.page)).toBe('密码认证方式下密码不能为空')
    await s.page.getByTestId('user-password').fill(env.QEL_SSH_PASSWORD)
    await s.screenshot('users-form')
    await s.page.getByTestId('user-save').click()
    await toast(s.page, 'success', '用户添加成功')
    await s.page.getByTestId('user-row-ops').waitFor()
    await s.screenshot('users-view')
  })

  it('creates a connection that uses the login user, after testing it', async () => {
    await s.page.getByTestId('nav-ssh').click()
    await openAddForm()
    // The test button stays disabled until the form is complete.
    expect(await s.page.getByTestId('conn-test').isDisabled()).toBe(true)
    await s.page.getByTestId('conn-save').click()
    expect(await errorBox(s.page)).toBe('请填写必要的字段')

    await s.page.getByTestId('conn-name').fill('direct')
    await s.page.getByTestId('conn-host').fill(env.QEL_SSH_HOST)
    await s.page.getByTestId('conn-port').fill(env.QEL_SSH_PORT)
    await chooseOption(s.page, 'conn-user', 'ops')
    // Choosing the login user fills in its account name.
    expect(await s.page.getByTestId('conn-username').inputValue()).toBe(env.QEL_SSH_USER)
    await s.page.getByTestId('conn-test').click()
    await toast(s.page, 'success', 'SSH连接测试成功：服务器可达')
    await s.screenshot('connection-form')
    await save('SSH 连接添加成功！')
    const row = s.page.getByTestId('conn-row-direct')
    expect(await row.textContent()).toContain(`ops (${env.QEL_SSH_USER})`)
    await s.screenshot('ssh-view')
  })

  it('shows the failure of a test with a wrong password after the page prefix', async () => {
    await openAddForm()
    await fillPasswordConnection('wrong', env.QEL_SSH_HOST, env.QEL_SSH_PORT, 'not-the-password')
    await s.page.getByTestId('conn-test').click()
    const text = await toast(s.page, 'error', 'SSH连接测试失败：')
    expect(text.length).toBeGreaterThan('SSH连接测试失败：'.length + 2)
    expect(text).not.toMatch(/ERR_[A-Z_]+:/)
    await s.screenshot('connection-test-failed')
    await s.page.getByTestId('toast-error').getByRole('button').first().click()
    await s.page.getByRole('button', { name: '取消' }).click()
    expect(await rowCount(s.page, 'conn-row-')).toBe(1)
  })

  it('orders jump hosts by dragging, and only the right order reaches the target', async () => {
    for (const [name, host, port] of [
      ['jump1', env.QEL_JUMP1_HOST, env.QEL_JUMP1_PORT],
      ['jump2', env.QEL_JUMP2_HOST, env.QEL_JUMP2_PORT],
    ]) {
      await openAddForm()
      await fillPasswordConnection(name, host, port, env.QEL_SSH_PASSWORD)
      await save('SSH 连接添加成功！')
    }

    await openAddForm()
    await fillPasswordConnection('target', env.QEL_TARGET_HOST, env.QEL_TARGET_PORT, env.QEL_SSH_PASSWORD)
    // Three entries, the middle one left unset; jump2 before jump1 cannot work.
    for (let i = 0; i < 3; i++) await s.page.getByTestId('add-jump-host').click()
    const selects = s.page.getByTestId('jump-host-select')
    await chooseOption(s.page, 'jump-host-select', 'jump2', 0)
    await chooseOption(s.page, 'jump-host-select', 'jump1', 2)
    await s.page.getByTestId('conn-test').click()
    await toast(s.page, 'error', 'SSH连接测试失败：')
    await s.page.getByTestId('toast-error').getByRole('button').first().click()

    const entries = s.page.getByTestId('jump-host-entry')
    await entries.nth(2).locator('.drag-handle').dragTo(entries.nth(0).locator('.drag-handle'))
    await expect.poll(() => selects.nth(0).evaluate((el) => (el as HTMLSelectElement).selectedOptions[0]?.text)).toMatch(/^jump1/)
    await s.screenshot('connection-jump-hosts')
    await s.page.getByTestId('conn-test').click()
    await toast(s.page, 'success', 'SSH连接测试成功：服务器可达')
    await save('SSH 连接添加成功！')

    // The unset entry was dropped; the edit form shows the saved order.
    await rowAction('target', 'conn-edit')
    await expect.poll(() => entries.count()).toBe(2)
    const labels = await selects.evaluateAll((els) => els.map((el) => (el as HTMLSelectElement).selectedOptions[0]?.text))
    expect(labels.map((l) => l?.split(' ')[0])).toEqual(['jump1', 'jump2'])
    await s.page.getByRole('button', { name: '取消' }).click()
  })

  it('keeps the stored password when a login user is edited without typing one', async () => {
    await s.page.getByTestId('nav-users').click()
    await s.page.getByTestId('user-row-ops').getByTestId('user-edit').click()
    expect(await s.page.getByTestId('user-password').inputValue()).toBe('')
    expect(await s.page.getByTestId('user-password').getAttribute('placeholder')).toBe('请输入新密码')
    await s.page.getByTestId('user-name').fill('ops-renamed')
    await s.page.getByTestId('user-save').click()
    await toast(s.page, 'success', '用户更新成功')
    await s.page.getByTestId('user-row-ops-renamed').waitFor()

    await s.page.getByTestId('nav-ssh').click()
    await rowAction('direct', 'conn-edit')
    await s.page.getByTestId('conn-test').click()
    await toast(s.page, 'success', 'SSH连接测试成功：服务器可达')
    await s.page.getByRole('button', { name: '取消' }).click()
    expect(await s.page.getByTestId('conn-row-direct').textContent()).toContain(`ops-renamed (${env.QEL_SSH_USER})`)
  })

  it('finds a connection by host in the global search and shows it in the list', async () => {
    await s.page.getByTestId('nav-search').click()
    const input = s.page.locator('#global-search-input')
    await input.fill(env.QEL_JUMP1_HOST)
    await expect.poll(() => s.page.getByTestId('search-results').textContent()).toContain('jump1')
    await s.screenshot('search-connections')
    await input.press('Enter')
    await expect.poll(() => s.page.getByTestId('ssh-search').inputValue()).toBe('jump1')
    expect(await rowCount(s.page, 'conn-row-')).toBe(1)
    await s.page.getByTestId('ssh-search').fill('')
  })

  it('copies: Cancel removes the copy, Save keeps it', async () => {
    const before = await rowCount(s.page, 'conn-row-')
    await rowAction('direct', 'conn-copy')
    await s.page.getByTestId('connection-form').waitFor()
    expect(await s.page.getByTestId('conn-name').inputValue()).toBe('direct (1)')
    await s.page.getByRole('button', { name: '取消' }).click()
    await expect.poll(() => rowCount(s.page, 'conn-row-')).toBe(before)
    expect((await s.host.call<{ name: string }[]>('GetAllSSHConnections')).map((c) => c.name)).not.toContain('direct (1)')

    await rowAction('direct', 'conn-copy')
    await s.page.getByTestId('conn-name').fill('direct-copy')
    await save('SSH 连接复制成功！')
    await s.page.getByTestId('conn-row-direct-copy').waitFor()
    expect(await rowCount(s.page, 'conn-row-')).toBe(before + 1)
  })

  it('filters by group chip and search text', async () => {
    await s.page.getByTestId('new-group').click()
    await s.page.getByTestId('group-name').fill('prod')
    await s.page.getByTestId('group-save').click()
    await toast(s.page, 'success', '分组创建成功！')
    await rowAction('direct-copy', 'conn-edit')
    await s.page.getByTestId('conn-group').selectOption('prod')
    await save('SSH 连接更新成功！')

    await s.page.getByTestId('group-chip-prod').click()
    await expect.poll(() => rowCount(s.page, 'conn-row-')).toBe(1)
    await s.screenshot('ssh-group-filter')
    await s.page.getByTestId('group-chip-prod').click()
    await s.page.getByTestId('ssh-search').fill('JUMP')
    await expect.poll(() => rowCount(s.page, 'conn-row-')).toBe(2)
    await s.page.getByTestId('ssh-search').fill('')

    // The default group cannot be renamed or deleted.
    await s.page.getByTestId('group-chip-default').click({ button: 'right' })
    expect(await errorBox(s.page)).toBe('默认分组不可修改名称或删除')
  })

  it('deletes a connection after confirmation', async () => {
    const before = await rowCount(s.page, 'conn-row-')
    await rowAction('direct-copy', 'conn-delete')
    await s.page.getByTestId('confirm-ok').click()
    await toast(s.page, 'success', 'SSH 连接删除成功！')
    await expect.poll(() => rowCount(s.page, 'conn-row-')).toBe(before - 1)
  })

  it('raised no page errors', () => {
    expect(s.errors).toEqual([])
  })
})
