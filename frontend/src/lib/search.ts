import type { SSHConnection } from '../api/types'

// Pages the global search can jump to with "/". Only views that exist are
// listed; each later view adds itself here.
export interface SearchCommand {
  key: string
  route: string
  labelKey: string
}

export const SEARCH_COMMANDS: readonly SearchCommand[] = [
  { key: 'ssh', route: '/ssh', labelKey: 'nav.ssh' },
  { key: 'key', route: '/key', labelKey: 'nav.key' },
  { key: 'users', route: '/users', labelKey: 'nav.users' },
]

export type SearchMode = 'empty' | 'command' | 'text'

export function searchMode(query: string): SearchMode {
  if (query.startsWith('/')) return 'command'
  return query.trim() === '' ? 'empty' : 'text'
}

export function matchCommands(
  query: string,
  label: (labelKey: string) => string,
  commands: readonly SearchCommand[] = SEARCH_COMMANDS,
): SearchCommand[] {
  const filter = query.slice(1).trim().toLowerCase()
  if (!filter) return [...commands]
  return commands.filter((c) => c.key.includes(filter) || label(c.labelKey).toLowerCase().includes(filter))
}

export const TEXT_RESULT_LIMIT = 10

export function matchConnections(query: string, connections: readonly SSHConnection[]): SSHConnection[] {
  const q = query.trim().toLowerCase()
  if (!q) return []
  return connections
    .filter((c) => [c.name, c.host, c.group ?? ''].some((f) => f.toLowerCase().includes(q)))
    .slice(0, TEXT_RESULT_LIMIT)
}

/** The second line of a connection row: user@host:port and a non-default group. */
export function connectionSubtitle(c: SSHConnection): string {
  const addr = `${c.username}@${c.host}:${c.port}`
  return c.group && c.group !== 'default' ? `${addr} · ${c.group}` : addr
}

/** Arrow keys move the selection round the list. */
export function moveSelection(index: number, delta: number, count: number): number {
  if (count === 0) return -1
  return (((index + delta) % count) + count) % count
}
