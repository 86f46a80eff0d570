import { onBeforeUnmount, onMounted, ref } from 'vue'

/** Caps Lock state, re-read from every key press and release. */
export function useCapsLock() {
  const on = ref(false)
  const read = (e: KeyboardEvent) => {
    if (typeof e.getModifierState === 'function') on.value = e.getModifierState('CapsLock')
  }
  onMounted(() => {
    window.addEventListener('keydown', read)
    window.addEventListener('keyup', read)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('keydown', read)
    window.removeEventListener('keyup', read)
  })
  return on
}
