import { createApp } from 'vue'
import App from './App.vue'
import { makeRouter } from './router'
import { makeI18n } from './i18n'
import { api } from './api'
import { installIcons } from './ui/icons'
import './style.css'

async function start() {
  let language = 'zh'
  try {
    language = await api.getLanguage()
  } catch (err) {
    console.error('GetLanguage failed', err)
  }
  installIcons()
  const app = createApp(App)
  // A failure inside a view must not take the page down; the console keeps it.
  app.config.errorHandler = (err) => console.error(err)
  window.addEventListener('unhandledrejection', (e) => console.error(e.reason))
  const i18n = makeI18n(language)
  document.documentElement.lang = i18n.global.locale.value
  app.use(makeRouter()).use(i18n).mount('#app')
}

void start()
