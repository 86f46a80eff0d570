/**
 * Follows what the user types into a terminal to learn each command line they
 * enter, for the assistant's command history. Escape sequences (arrows, function
 * keys) never enter the line; delete and backspace edit it; a carriage return
 * ends it. A line the shell recalled from its history was never typed here, so
 * an empty buffer falls back to the text after the prompt on the cursor line.
 * Password prompts switch tracking off, so a typed password is never recorded.
 */
export class CommandTracker {
  private line = ''
  private escape: 'none' | 'start' | 'sequence' = 'none'

  /**
   * Feeds one keystroke text; returns the command lines it completed.
   * `cursorLine` reads the terminal's cursor line at the moment of the return;
   * `secret` says whether the terminal currently shows a password prompt.
   */
  feed(data: string, cursorLine: () => string, secret: () => boolean = () => false): string[] {
    const done: string[] = []
    for (const ch of data) {
      if (this.escape === 'start') {
        this.escape = ch === '[' || ch === 'O' ? 'sequence' : 'none'
        continue
      }
      if (this.escape === 'sequence') {
        const code = ch.charCodeAt(0)
        if (code >= 0x40 && code <= 0x7e) this.escape = 'none'
        continue
      }
      if (ch === '\x1b') {
        this.escape = 'start'
      } else if (ch === '\x7f' || ch === '\b') {
        this.line = [...this.line].slice(0, -1).join('')
      } else if (ch === '\r') {
        const command = secret() ? '' : this.line.trim() || afterPrompt(cursorLine())
        if (command) done.push(command)
        this.line = ''
      } else if (ch >= ' ') {
        this.line += ch
      }
    }
    return done
  }
}

/** The text after the last "$", "#" or ">" of a prompt line, trimmed. */
export function afterPrompt(line: string): string {
  const at = Math.max(line.lastIndexOf('$'), line.lastIndexOf('#'), line.lastIndexOf('>'))
  return at < 0 ? '' : line.slice(at + 1).trim()
}

/** Whether the last output line asks for a password or passphrase. */
export function isPasswordPrompt(line: string): boolean {
  return /(password|passphrase|密码)[^:：]*[:：]\s*$/i.test(line)
}

/** Pasted text reaches the shell with CR line ends, as typed lines do. */
export function normalisePaste(text: string): string {
  return text.replace(/\r\n|\n/g, '\r')
}
