import { reactive } from 'vue'
import { api } from '../api'
import { applyLockSettings, idleExpired, initialLockState, lockArmed } from '../lib/lock'

const state = reactive(initialLockState())
let lastActivity = Date.now()

export const lock = {
  state,

  /** Reads the settings; called when the frame mounts and after a lock setting changes. */
  async reload() {
    try {
      Object.assign(state, applyLockSettings(state, await api.getLockScreenSettings()))
    } catch (err) {
      console.error('GetLockScreenSettings failed', err)
    }
  },

  lockNow() {
    if (lockArmed(state)) state.locked = true
  },

  unlock() {
    state.locked = false
    lastActivity = Date.now()
  },

  recordActivity() {
    if (!state.locked) lastActivity = Date.now()
  },

  tick(now = Date.now()) {
    if (idleExpired(state, lastActivity, now)) state.locked = true
  },
}
