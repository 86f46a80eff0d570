export type Scheme = 'auto' | 'dark' | 'light'

export const THEME_STORAGE_KEY = 'qel.colorScheme'

export function parseScheme(v: string | null): Scheme {
  return v === 'dark' || v === 'light' ? v : 'auto'
}

export function isDark(scheme: Scheme, systemDark: boolean): boolean {
  return scheme === 'auto' ? systemDark : scheme === 'dark'
}

/**
 * The switch flips between dark and light; a choice equal to the system's
 * preference is stored as "auto" so the page follows the system again.
 */
export function toggleScheme(scheme: Scheme, systemDark: boolean): Scheme {
  const wantDark = !isDark(scheme, systemDark)
  return wantDark === systemDark ? 'auto' : wantDark ? 'dark' : 'light'
}
