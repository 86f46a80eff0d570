// Backend failures the page must recognise start with a fixed code such as
// "ERR_AUTH_FAILED: "; the page shows its own text for a known code in the
// page's language and leaves every other message as the backend wrote it.
const CODE_PREFIX = /^(ERR_[A-Z_]+):/

export function translateErrorCode(
  message: string,
  lookup: (code: string) => string | undefined,
): string {
  const m = CODE_PREFIX.exec(message)
  if (!m) return message
  return lookup(m[1]) ?? message
}

/** The text of whatever a failed call rejected with. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message
  if (typeof err === 'string') return err
  return String(err)
}
