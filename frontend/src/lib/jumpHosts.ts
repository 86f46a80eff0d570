// Jump hosts are stored as decimal ids joined by ";". Text written by other
// tools may hold blanks, empty parts or junk; those parts are dropped so the
// form shows only real ids.
export function parseJumpHosts(text: string | undefined | null): number[] {
  if (!text) return []
  const ids: number[] = []
  for (const part of text.split(';')) {
    const piece = part.trim()
    if (/^[+-]?\d+$/.test(piece)) ids.push(Number.parseInt(piece, 10))
  }
  return ids
}

/** Entries the user added but left unset (id 0) are not sent. */
export function setJumpHosts(ids: readonly number[]): number[] {
  return ids.filter((id) => Number.isInteger(id) && id > 0)
}

/** Moves one entry of an ordered list, as a drag from `from` to `to` does. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list]
  if (from < 0 || from >= out.length || to < 0 || to >= out.length) return out
  const [item] = out.splice(from, 1)
  out.splice(to, 0, item)
  return out
}
