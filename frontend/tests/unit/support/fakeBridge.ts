import type { Bridge } from '../../../src/api/bridge'

/** Stands in for the host's shim: records calls, answers from tables, delivers events on demand. */
export class FakeBridge implements Bridge {
  calls: { method: string; args: unknown[] }[] = []
  answers = new Map<string, unknown>()
  failures = new Map<string, string>()
  handlers = new Map<string, Set<(p: unknown) => void>>()

  call(method: string, args: unknown[]): Promise<unknown> {
    this.calls.push({ method, args })
    const failure = this.failures.get(method)
    if (failure !== undefined) return Promise.reject(new Error(failure))
    return Promise.resolve(this.answers.get(method) ?? null)
  }

  on(event: string, handler: (p: unknown) => void) {
    const set = this.handlers.get(event) ?? new Set()
    set.add(handler)
    this.handlers.set(event, set)
    return () => set.delete(handler)
  }

  emit(event: string, payload: unknown) {
    for (const h of this.handlers.get(event) ?? []) h(payload)
  }

  methods(): string[] {
    return this.calls.map((c) => c.method)
  }
}

/** Installs a fake window with the bridge and an in-memory localStorage. */
export function installFakeWindow(bridge: FakeBridge) {
  const store = new Map<string, string>()
  const localStorage = {
    getItem: (k: string) => store.get(k) ?? null,
    setItem: (k: string, v: string) => void store.set(k, v),
    removeItem: (k: string) => void store.delete(k),
  }
  Object.assign(globalThis, { window: { __qel: bridge }, localStorage })
  return store
}
