import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { fileSession } from './support/browser'
import { harnessEnv } from './support/harness'
import { rowCount, toast } from './support/ui'

const env = harnessEnv()
const s = fileSession(({ page }) => page.getByTestId('ssh-view').waitFor())

const csvFile = (name: string, text: string) => ({ name, mimeType: 'text/csv', buffer: Buffer.from(text, 'utf8') })

describe('connection imports', () => {
  it('saves the CSV template through the native save dialog', async () => {
    await s.page.getByTestId('open-csv').click()
    const target = join(s.host.home, 'template.csv')
    await s.host.queueDialog(target)
    await s.page.getByTestId('csv-template').click()
    await expect.poll(() => s.page.getByTestId('csv-line').textContent()).toContain(target)
    expect(existsSync(target)).toBe(true)
    expect(readFileSync(target, 'utf8')).toContain('name,host,port,username,password,private_key,sudo_password')
  })

  it('refuses a file not named .csv and an import without a file', async () => {
    await s.page.getByTestId('csv-import').click()
    await expect.poll(() => s.page.getByTestId('csv-line').textContent()).toBe('请先选择 CSV 文件')
    await s.page.getByTestId('csv-file').setInputFiles(csvFile('servers.CSV', 'name,host\n'))
    await expect.poll(() => s.page.getByTestId('csv-line').textContent()).toBe('错误：请选择 CSV 格式文件')
  })

  it('imports connections from a CSV file and lists them', async () => {
    const text = [
      '\uFEFFname,host,port,username,password,private_key,sudo_password',
      `csv-direct,${env.QEL_SSH_HOST},${env.QEL_SSH_PORT},${env.QEL_SSH_USER},${env.QEL_SSH_PASSWORD},,`,
      `"csv, quoted",${env.QEL_SSH_HOST},${env.QEL_SSH_PORT},${env.QEL_SSH_USER},${env.QEL_SSH_PASSWORD},,`,
      'no-credentials,10.0.0.1,22,root,,,',
      '',
    ].join('\r\n')
    await s.page.getByTestId('csv-file').setInputFiles(csvFile('servers.csv', text))
    await expect.poll(() => s.page.getByTestId('csv-line').textContent()).toBe('已选择文件：servers.csv')
    await s.page.getByTestId('csv-import').click()
    await expect.poll(() => s.page.getByTestId('csv-line').textContent()).toMatch(/^导入完成！成功导入 2 项/)
    await s.screenshot('csv-import')
    await toast(s.page, 'success', 'SSH 连接导入成功！')
    await s.page.getByTestId('csv-dialog').waitFor({ state: 'detached' })
    await s.page.getByTestId('conn-row-csv-direct').waitFor()
    await s.page.getByTestId('conn-row-csv, quoted').waitFor()
    expect(await rowCount(s.page, 'conn-row-')).toBe(2)
  })

  it('imports connections from pasted ssh_config text', async () => {
    await s.page.getByTestId('open-config').click()
    const box = s.page.getByTestId('config-text')
    // This host has no ~/.ssh/config, so the box starts empty.
    expect(await box.inputValue()).toBe('')
    await s.page.getByTestId('config-import').click()
    await expect.poll(() => s.page.getByTestId('config-line').textContent()).toBe('请选择文件或粘贴 SSH config 内容')
    await box.fill(`Host cfg-host\n  HostName ${env.QEL_SSH_HOST}\n  Port ${env.QEL_SSH_PORT}\n  User ${env.QEL_SSH_USER}\n\nHost *\n  User nobody\n`)
    await s.page.getByTestId('config-import').click()
    await expect.poll(() => s.page.getByTestId('config-line').textContent()).toMatch(/^导入完成！成功导入 1 项/)
    await s.screenshot('ssh-config-import')
    await toast(s.page, 'success', 'SSH Config 导入成功！')
    await s.page.getByTestId('conn-row-cfg-host').waitFor()
  })

  it('raised no page errors', () => {
    expect(s.errors).toEqual([])
  })
})
