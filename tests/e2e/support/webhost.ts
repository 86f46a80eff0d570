import { spawn, type ChildProcess } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const READY_LINE = /^QEL_WEBHOST_URL=(http:\/\/127\.0\.0\.1:\d+)\/#t=([0-9A-Za-z_-]+)$/m

/**
 * One qel-webhost process with an application directory of its own, so each
 * test file starts from empty stores and default settings.
 */
export class Webhost {
  private constructor(
    private readonly child: ChildProcess,
    readonly origin: string,
    readonly token: string,
    readonly home: string,
  ) {}

  /** The address the page is opened at; the shim takes the token from the fragment. */
  get pageUrl(): string {
    return `${this.origin}/#t=${this.token}`
  }

  static async start(): Promise<Webhost> {
    const binary = process.env.QEL_WEBHOST
    if (!binary) throw new Error('QEL_WEBHOST is not set (path of the qel-webhost binary)')
    const home = mkdtempSync(join(tmpdir(), 'qel-e2e-'))
    const child = spawn(binary, [], {
      // HOME too: the ssh_config import reads ~/.ssh/config, which must not be the machine's own.
      env: { ...process.env, LOCALAPPDATA: join(home, 'appdata'), HOME: home, XDG_RUNTIME_DIR: home },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let output = ''
    const ready = await new Promise<RegExpExecArray>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`qel-webhost did not start:\n${output}`)), 20_000)
      const onData = (chunk: Buffer) => {
        output += chunk.toString()
        const m = READY_LINE.exec(output)
        if (m) {
          clearTimeout(timer)
          resolve(m)
        }
      }
      child.stdout?.on('data', onData)
      child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()))
      child.on('exit', (code) => {
        clearTimeout(timer)
        reject(new Error(`qel-webhost exited with ${code}:\n${output}`))
      })
    })
    child.removeAllListeners('exit')
    child.stdout?.resume()
    child.stderr?.resume()
    return new Webhost(child, ready[1], ready[2], home)
  }

  /** Calls a binding directly, for set-up that has no page of its own yet. */
  async call<T>(method: string, ...args: unknown[]): Promise<T> {
    const res = await fetch(`${this.origin}/rpc/main/App/${method}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-QEL-Token': this.token },
      body: JSON.stringify(args),
    })
    const reply = (await res.json()) as { result?: T; error?: string }
    if (reply.error !== undefined) throw new Error(`${method}: ${reply.error}`)
    return reply.result as T
  }

  /** Queues the answer of the next native file dialog (a path, or cancel). */
  async queueDialog(answer: string | { cancel: true }): Promise<void> {
    const res = await fetch(`${this.origin}/__test/dialog`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-QEL-Token': this.token },
      body: JSON.stringify(answer),
    })
    if (!res.ok) throw new Error(`dialog queue: HTTP ${res.status} ${await res.text()}`)
  }

  /** Sends a named event to the page as the backend would. */
  async emit(name: string, payload: unknown): Promise<void> {
    const res = await fetch(`${this.origin}/__test/emit`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-QEL-Token': this.token },
      body: JSON.stringify({ name, payload }),
    })
    if (!res.ok) throw new Error(`emit ${name}: HTTP ${res.status} ${await res.text()}`)
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null) {
      const exited = new Promise((resolve) => this.child.once('exit', resolve))
      this.child.kill('SIGTERM')
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5_000))])
      if (this.child.exitCode === null) this.child.kill('SIGKILL')
    }
    rmSync(this.home, { recursive: true, force: true })
  }
}
