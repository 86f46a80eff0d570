import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'

// Browser tests of the page, kept in tests/e2e beside the other suites. Each
// file starts its own qel-webhost with a fresh application directory and
// drives Debian's chromium through playwright-core. The tests live outside
// this package, so the two packages they import are pointed at ours.
const e2e = fileURLToPath(new URL('../tests/e2e/', import.meta.url))
const modules = fileURLToPath(new URL('./node_modules/', import.meta.url))

export default defineConfig({
  root: e2e,
  // Keep the cache with the other tools instead of beside the tests.
  cacheDir: `${modules}.vite-e2e`,
  resolve: {
    alias: {
      'playwright-core': `${modules}playwright-core/index.mjs`,
      vitest: `${modules}vitest/dist/index.js`,
    },
  },
  test: {
    include: ['**/*.e2e.ts'],
    environment: 'node',
    // One browser and one host per file; files run one after another so the
    // harness sshd and the machine are not flooded.
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
