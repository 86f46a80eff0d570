import { onBeforeUnmount, onMounted } from 'vue'
import { lock } from '../stores/lock'

const ACTIVITY_EVENTS = ['mousemove', 'mousedown', 'keydown', 'wheel', 'touchstart', 'scroll'] as const

/** Loads the lock settings, locks at once when armed, then locks after the idle time. */
export function useIdleLock() {
  let timer: ReturnType<typeof setInterval> | undefined
  const activity = () => lock.recordActivity()
  onMounted(async () => {
    for (const e of ACTIVITY_EVENTS) window.addEventListener(e, activity, { passive: true })
    await lock.reload()
    lock.lockNow()
    lock.recordActivity()
    timer = setInterval(() => lock.tick(), 1000)
  })
  onBeforeUnmount(() => {
    for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, activity)
    clearInterval(timer)
  })
}
