import { describe, expect, it } from 'vitest'
import { fileSession } from './support/browser'

const s = fileSession()

describe('shell', () => {
  it('starts on the connection list in Chinese, with no request leaving loopback', async () => {
    await s.page.getByTestId('ssh-view').waitFor()
    await expect.poll(() => s.page.url()).toContain('#/ssh')
    expect(await s.page.locator('[data-testid="nav-rail"] a').count()).toBe(3)
    expect(await s.page.locator('h1').textContent()).toBe('SSH 连接')
    // Icons are drawn from the bundle.
    expect(await s.page.locator('[data-testid="nav-rail"] svg').count()).toBeGreaterThan(3)
    await s.screenshot('shell-ssh-zh')
    expect(s.offsite).toEqual([])
  })

  it('switches language, stores it and starts in it next time', async () => {
    await s.page.getByTestId('nav-language').click()
    await expect.poll(() => s.page.locator('h1').textContent()).toBe('SSH Connections')
    expect(await s.host.call<string>('GetLanguage')).toBe('en')
    await s.page.reload()
    await expect.poll(() => s.page.locator('h1').textContent()).toBe('SSH Connections')
    await s.screenshot('shell-ssh-en')
    await s.page.getByTestId('nav-language').click()
    await expect.poll(() => s.page.locator('h1').textContent()).toBe('SSH 连接')
  })

  it('opens the global search with Ctrl+Alt+F and jumps to a page with /', async () => {
    await s.page.keyboard.press('Control+Alt+f')
    const input = s.page.locator('#global-search-input')
    await input.waitFor()
    await expect.poll(() => s.page.getByTestId('global-search').textContent()).toContain('输入关键词开始搜索')
    await input.fill('/ke')
    await s.screenshot('search-commands')
    await input.press('Enter')
    await s.page.getByTestId('key-view').waitFor()
    await expect.poll(() => s.page.url()).toContain('#/key')
  })

  it('locks at start when a lock password is set, refuses a wrong one and unlocks with the right one', async () => {
    await s.host.call('SetLockScreenPassword', '', 'open-sesame')
    await s.host.call('SetLockScreenEnabled', true)
    await s.page.reload()
    const lock = s.page.getByTestId('lock-screen')
    await lock.waitFor()
    const field = s.page.getByTestId('lock-password')
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true)
    expect(await s.page.getByTestId('lock-unlock').isDisabled()).toBe(true)

    await field.fill('wrong')
    await field.press('Enter')
    await expect.poll(() => s.page.getByTestId('lock-message').textContent()).toBe('密码错误，请重试')
    expect(await field.inputValue()).toBe('')
    await s.screenshot('lock-screen')

    await field.fill('open-sesame')
    await s.page.getByTestId('lock-unlock').click()
    await lock.waitFor({ state: 'detached' })
    await s.host.call('ClearLockScreenPassword', 'open-sesame')
  })

  it('records toasts in the notification bell', async () => {
    await s.page.getByTestId('nav-ssh').click()
    await s.page.getByTestId('new-group').click()
    await s.page.getByTestId('group-name').fill('prod')
    await s.page.getByTestId('group-save').click()
    await s.page.getByTestId('toast-success').first().waitFor()
    await expect.poll(() => s.page.getByTestId('bell-badge').textContent()).not.toBe('0')
    await s.page.getByTestId('bell').click()
    await expect.poll(() => s.page.getByTestId('bell-panel').textContent()).toContain('分组创建成功！')
    await s.screenshot('notifications')
    await s.page.getByTestId('bell').click()
  })

  it('shows backend notifications as they arrive, with their category', async () => {
    const badge = s.page.getByTestId('bell-badge')
    await expect.poll(() => badge.count()).toBe(0)
    await s.host.emit('notify:new', {
      id: 41, category: 'tunnel', title: '隧道中断', body: '隧道「db」连接中断，正在重试', level: 'info',
      time: new Date().toISOString(),
    })
    await expect.poll(() => badge.textContent()).toBe('1')
    await s.page.getByTestId('bell').click()
    const panel = s.page.getByTestId('bell-panel')
    await expect.poll(() => panel.textContent()).toContain('隧道「db」连接中断，正在重试')
    expect(await panel.textContent()).toContain('隧道')
    expect(await panel.textContent()).toContain('刚刚')
    await s.page.getByTestId('bell').click()
    await expect.poll(() => badge.count()).toBe(0)
  })

  it('offers an available update and hides the skip buttons of a mandatory one', async () => {
    const info = {
      current: '1.0.0', latest: '1.2.0', available: true, mandatory: false, notes: 'Faster tunnels',
      releasedAt: '', downloadUrl: '', size: 0, skipped: false,
    }
    await s.host.emit('update:available', info)
    const dialog = s.page.getByRole('dialog', { name: '发现新版本' })
    await expect.poll(() => dialog.textContent()).toContain('当前 v1.0.0 → 最新 v1.2.0')
    expect(await dialog.textContent()).toContain('Faster tunnels')
    // Without a download address there is nothing to install.
    expect(await dialog.getByRole('button', { name: '下载并安装' }).isDisabled()).toBe(true)
    await s.screenshot('update-dialog')
    await dialog.getByRole('button', { name: '稍后' }).click()
    await dialog.waitFor({ state: 'detached' })

    await s.host.emit('update:available', { ...info, mandatory: true })
    await expect.poll(() => dialog.textContent()).toContain('这是一个必需更新，请尽快安装。')
    expect(await dialog.getByRole('button', { name: '稍后' }).count()).toBe(0)
    expect(await dialog.getByRole('button', { name: '跳过此版本' }).count()).toBe(0)
    expect(await dialog.getByRole('button', { name: '关闭' }).count()).toBe(0)
  })

  it('raised no page errors', () => {
    expect(s.errors).toEqual([])
  })
})
