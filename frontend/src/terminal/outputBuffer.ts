/**
 * Joins terminal output that arrives between two animation frames into one
 * write, so a flood of events costs the renderer one write per frame.
 */
export class FrameBatcher {
  private pending: string[] = []
  private scheduled = false

  constructor(
    private readonly write: (text: string) => void,
    private readonly schedule: (run: () => void) => void = (run) => requestAnimationFrame(run),
  ) {}

  push(text: string): void {
    this.pending.push(text)
    if (this.scheduled) return
    this.scheduled = true
    this.schedule(() => this.flush())
  }

  /** Writes what is pending now (also used before a pane is disposed). */
  flush(): void {
    this.scheduled = false
    if (this.pending.length === 0) return
    const text = this.pending.join('')
    this.pending = []
    this.write(text)
  }
}

/**
 * Sends keystrokes in order. Every binding call runs on a thread of its own, so two
 * calls in flight may reach the shell swapped; one call is in flight at a time and
 * what is typed meanwhile goes out together in the next one.
 */
export class OrderedWriter {
  private pending = ''
  private busy = false

  constructor(
    private readonly send: (text: string) => Promise<void>,
    private readonly onError: (e: unknown) => void = () => {},
  ) {}

  write(text: string): void {
    this.pending += text
    if (!this.busy) void this.pump()
  }

  private async pump(): Promise<void> {
    this.busy = true
    while (this.pending) {
      const text = this.pending
      this.pending = ''
      try {
        await this.send(text)
      } catch (e: unknown) {
        this.onError(e)
      }
    }
    this.busy = false
  }
}
