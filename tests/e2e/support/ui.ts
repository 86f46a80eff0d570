import { expect } from 'vitest'
import type { Page } from 'playwright-core'

/** Waits for a toast of the given type whose text contains `text`, and returns its full text. */
export async function toast(page: Page, type: 'success' | 'error' | 'info', text: string): Promise<string> {
  const t = page.getByTestId(`toast-${type}`).filter({ hasText: text }).first()
  await t.waitFor({ timeout: 40_000 })
  return (await t.textContent()) ?? ''
}

/** Reads the view's error box, closes it and returns its text. */
export async function errorBox(page: Page): Promise<string> {
  const text = await page.getByTestId('error-text').textContent({ timeout: 40_000 })
  await page.getByTestId('error-box').getByRole('button', { name: /确定|OK/ }).click()
  return text ?? ''
}

/** Selects the option whose label starts with `label` in a native select. */
export async function chooseOption(page: Page, testid: string, label: string, nth = 0): Promise<void> {
  const select = page.getByTestId(testid).nth(nth)
  const value = await select.evaluate(
    (el, wanted) => [...(el as HTMLSelectElement).options].find((o) => o.text.startsWith(wanted))?.value,
    label,
  )
  expect(value, `option ${label} in ${testid}`).toBeDefined()
  await select.selectOption(value ?? '')
}

export async function rowCount(page: Page, prefix: string): Promise<number> {
  return page.locator(`[data-testid^="${prefix}"]`).count()
}
