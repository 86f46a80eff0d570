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
