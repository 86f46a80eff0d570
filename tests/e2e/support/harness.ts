import { readFileSync } from 'node:fs'

/** The test servers' environment file written by tests/harness/harness start. */
export function harnessEnv(): Record<string, string> {
  const file = process.env.QEL_HARNESS_ENV ?? '/tmp/qel-harness/env'
  const env: Record<string, string> = {}
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const m = /^([A-Z0-9_]+)=(.*)$/.exec(line)
    if (m) env[m[1]] = m[2]
  }
  return env
}
