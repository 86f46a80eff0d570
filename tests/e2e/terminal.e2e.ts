import { describe, expect, it } from 'vitest'
import { fileSession } from './support/browser'
import { harnessEnv } from './support/harness'

const env = harnessEnv()
const s = fileSession(async ({ host, page }) => {
  await host.call('CreateSSHConnectionWithAuth',
    'term', env.QEL_SSH_HOST, Number(env.QEL_SSH_PORT), 0, env.QEL_SSH_USER, 'active', [], '',
    'password', env.QEL_SSH_PASSWORD, '', 'default')
  await page.reload()
  await page.getByTestId('conn-row-term').waitFor()
})

/** The visible text of one pane's terminal. */
function paneText(panelId: number): Promise<string> {
  return s.page.getByTestId(`terminal-pane-${panelId}`).locator('.xterm-rows').innerText()
}

async function typeInto(panelId: number, text: string) {
  await s.page.getByTestId(`terminal-pane-${panelId}`).locator('.xterm-screen').click()
  await s.page.keyboard.type(text)
  await s.page.keyboard.press('Enter')
}

describe('terminal panel', () => {
  it('opens a terminal from the SSH view and shows the output of a typed command', async () => {
    await s.page.getByTestId('conn-row-term').getByTestId('conn-terminal').click()
    await s.page.getByTestId('terminal-panel').waitFor()
    const pane = s.page.getByTestId('terminal-pane-0')
    await expect.poll(() => pane.getAttribute('data-status'), { timeout: 30_000 }).toBe('connected')
    // The shell computes the marker, so the echo of the typed line never matches.
    await typeInto(0, 'echo qel-$((6*7))-ok')
    await expect.poll(() => paneText(0), { timeout: 20_000 }).toContain('qel-42-ok')
    expect(await s.page.getByTestId('terminal-session-count').textContent()).toBe('1 个会话')
    await s.screenshot('terminal-one-pane')
  })

  it('splits the tab into a second pane with a session of its own', async () => {
    await s.page.getByTestId('terminal-add-pane').click()
    const second = s.page.getByTestId('terminal-pane-1')
    await expect.poll(() => second.getAttribute('data-status'), { timeout: 30_000 }).toBe('connected')
    await typeInto(1, 'echo second-$((2*5))')
    await expect.poll(() => paneText(1), { timeout: 20_000 }).toContain('second-10')
    expect(await paneText(0)).not.toContain('second-10')
    await s.screenshot('terminal-split')
  })

  it('reconnects a pane whose shell ended', async () => {
    await typeInto(1, 'exit')
    await expect.poll(() => s.page.getByTestId('terminal-pane-1').getAttribute('data-status'), { timeout: 20_000 }).toBe('reconnecting')
    await s.page.getByTestId('terminal-pane-1').getByTestId('terminal-reconnect').click()
    await expect.poll(() => s.page.getByTestId('terminal-pane-1').getAttribute('data-status'), { timeout: 30_000 }).toBe('connected')
  })

  it('pastes the clipboard through the pane menu as typed text', async () => {
    await s.page.evaluate(() => navigator.clipboard.writeText('echo pasted-$((3+4))'))
    await s.page.getByTestId('terminal-pane-0').locator('.xterm-screen').click({ button: 'right' })
    await s.page.getByTestId('terminal-menu-paste').click()
    await expect.poll(() => paneText(0), { timeout: 20_000 }).toContain('echo pasted-$((3+4))')
    await s.page.keyboard.press('Enter')
    await expect.poll(() => paneText(0), { timeout: 20_000 }).toContain('pasted-7')
  })

  it('duplicates a tab from its context menu into a session of its own', async () => {
    await s.page.getByTestId('terminal-tab-1').click({ button: 'right' })
    await s.page.getByTestId('terminal-tab-duplicate').click()
    await expect.poll(() => s.page.getByTestId('terminal-session-count').textContent()).toBe('2 个会话')
    const pane = s.page.getByTestId('terminal-tab-body-2').getByTestId('terminal-pane-0')
    await expect.poll(() => pane.getAttribute('data-status'), { timeout: 30_000 }).toBe('connected')
  })

  it('closes the tabs and hides the panel', async () => {
    await s.page.getByTestId('terminal-tab-close-2').click()
    await s.page.getByTestId('terminal-tab-close-1').click()
    await expect.poll(() => s.page.getByTestId('terminal-panel').isVisible()).toBe(false)
    expect(s.errors).toEqual([])
    expect(s.offsite).toEqual([])
  })
})
