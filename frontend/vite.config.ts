import type { Plugin } from 'vite'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import tailwindcss from '@tailwindcss/vite'
import { getIcons } from '@iconify/utils'
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { IconifyJSON } from '@iconify/types'
import { ICON_NAMES } from './src/ui/iconNames'

const ICONS_MODULE = 'virtual:qel-icons'

// Serves the subset of the Lucide collection the page uses as a module, so
// the icon data ships inside the bundle and nothing is fetched at run time.
function bundledIcons(): Plugin {
  const resolved = '\0' + ICONS_MODULE
  return {
    name: 'qel-bundled-icons',
    resolveId: (id) => (id === ICONS_MODULE ? resolved : undefined),
    load(id) {
      if (id !== resolved) return undefined
      const require = createRequire(import.meta.url)
      const file = require.resolve('@iconify-json/lucide/icons.json')
      const collection = JSON.parse(readFileSync(file, 'utf8')) as IconifyJSON
      const subset = getIcons(collection, [...ICON_NAMES], true)
      const missing = ICON_NAMES.filter((n) => !subset?.icons[n] && !subset?.aliases?.[n])
      if (!subset || missing.length > 0) {
        this.error(`icons missing from the Lucide set: ${missing.join(', ')}`)
      }
      return `export default ${JSON.stringify(subset)}`
    },
  }
}

export default defineConfig({
  // Relative asset paths: the build is embedded into the desktop program and
  // served from its own scheme, so nothing may assume a server root or a CDN.
  base: './',
  plugins: [vue(), tailwindcss(), bundledIcons()],
  // Drop framework features the page does not use (options API, the legacy
  // i18n API, devtools hooks) from the production bundle.
  define: {
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __VUE_I18N_FULL_INSTALL__: 'true',
    __VUE_I18N_LEGACY_API__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    sourcemap: false,
    chunkSizeWarningLimit: 400,
  },
  test: {
    include: ['tests/unit/**/*.test.ts'],
    environment: 'node',
  },
})
