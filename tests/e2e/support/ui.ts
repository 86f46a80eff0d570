import { expect } from 'vitest'
import type { Page } from 'playwright-core'

// Toasts carry increasing ids. Each wait accepts only a toast newer than the
// one the previous wait matched, so a success toast still on screen from an
// earlier step cannot pass for the one a later step expects.
const lastMatched = new WeakMap<Page, number>()

/** Waits for a new toast of the given type whose text contains `text`, and returns its full text. */
export async function toast(page: Page, type: 'success' | 'error' | 'info', text: string): Promise<string> {
  const after = lastMatched.get(page) ?? -1
  const handle = await page.waitForFunction(
    ({ type, text, after }) =>
      [...document.querySelectorAll<HTMLElement>(`[data-testid="toast-${type}"]`)].find(
        (el) => Number(el.dataset.toastId) > after && (el.textContent ?? '').includes(text),
      ) ?? null,
    { type, text, after },
    { timeout: 40_000 },
  )
  const found = handle.asElement()
  if (!found) throw new Error(`no ${type} toast with ${text}`)
  lastMatched.set(page, Number(await found.getAttribute('data-toast-id')))
  return (await found.textContent()) ?? ''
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
