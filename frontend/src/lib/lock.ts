import type { LockScreenData } from '../api/types'

export interface LockState {
  enabled: boolean
  timeoutMinutes: number
  hasPassword: boolean
  locked: boolean
  loaded: boolean
}

export const DEFAULT_TIMEOUT_MINUTES = 5

export function initialLockState(): LockState {
  return { enabled: false, timeoutMinutes: DEFAULT_TIMEOUT_MINUTES, hasPassword: false, locked: false, loaded: false }
}

/**
 * Applies settings read from the backend. A timeout of 0 means the default;
 * a lock that is no longer enabled with a password releases the page.
 */
export function applyLockSettings(state: LockState, data: LockScreenData): LockState {
  const timeout = data.timeoutMinutes > 0 ? data.timeoutMinutes : DEFAULT_TIMEOUT_MINUTES
  const armed = data.enabled && data.hasPassword
  return {
    enabled: data.enabled,
    timeoutMinutes: timeout,
    hasPassword: data.hasPassword,
    locked: armed ? state.locked : false,
    loaded: true,
  }
}

export function lockArmed(state: LockState): boolean {
  return state.enabled && state.hasPassword
}

/** Whether the idle check, run once a second, should lock the page now. */
export function idleExpired(state: LockState, lastActivity: number, now: number): boolean {
  if (!lockArmed(state) || state.locked) return false
  const limitMs = Math.max(1, state.timeoutMinutes) * 60_000
  return now - lastActivity >= limitMs
}
