import { ref, watchEffect } from 'vue'
import { isDark, parseScheme, THEME_STORAGE_KEY, toggleScheme } from '../lib/theme'

const media = window.matchMedia('(prefers-color-scheme: dark)')
const scheme = ref(parseScheme(localStorage.getItem(THEME_STORAGE_KEY)))
const systemDark = ref(media.matches)
media.addEventListener('change', (e) => (systemDark.value = e.matches))

watchEffect(() => {
  document.documentElement.classList.toggle('dark', isDark(scheme.value, systemDark.value))
})

export const theme = {
  dark: () => isDark(scheme.value, systemDark.value),
  toggle() {
    scheme.value = toggleScheme(scheme.value, systemDark.value)
    localStorage.setItem(THEME_STORAGE_KEY, scheme.value)
  },
}
