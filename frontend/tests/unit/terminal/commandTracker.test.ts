import { describe, expect, it } from 'vitest'
import { CommandTracker, afterPrompt, isPasswordPrompt, normalisePaste } from '../../../src/terminal/commandTracker'

describe('CommandTracker', () => {
  const cases: { name: string; keys: string[]; cursor?: string; secret?: boolean; want: string[] }[] = [
    { name: 'typed line', keys: ['l', 's', ' ', '-', 'l', '\r'], want: ['ls -l'] },
    { name: 'backspace and delete edit the line', keys: ['l', 'x', '\x7f', 's', 'q', '\b', '\r'], want: ['ls'] },
    { name: 'arrow keys never enter the line', keys: ['l', '\x1b[A', '\x1b[D', 's', '\x1bOB', '\r'], want: ['ls'] },
    { name: 'a recalled history line comes from the prompt', keys: ['\x1b[A', '\r'], cursor: 'user@host:~$ ls -la', want: ['ls -la'] },
    { name: 'root and other prompts', keys: ['\r'], cursor: '[root@db /]# systemctl status', want: ['systemctl status'] },
    { name: 'nothing typed and no prompt', keys: ['\r'], cursor: 'plain text', want: [] },
    { name: 'a password is never tracked', keys: ['s', 'e', 'c', 'r', 'e', 't', '\r'], secret: true, want: [] },
    { name: 'several lines in one paste', keys: ['a\rb\r'], want: ['a', 'b'] },
    { name: 'CJK characters and their deletion', keys: ['echo 中文', '\x7f', '\r'], want: ['echo 中'] },
  ]
  for (const c of cases) {
    it(c.name, () => {
      const tracker = new CommandTracker()
      const got = c.keys.flatMap((k) => tracker.feed(k, () => c.cursor ?? '', () => c.secret ?? false))
      expect(got).toEqual(c.want)
    })
  }

  it('clears the line after each return', () => {
    const tracker = new CommandTracker()
    expect(tracker.feed('pwd\r', () => '')).toEqual(['pwd'])
    expect(tracker.feed('\r', () => '$ ')).toEqual([])
  })
})

describe('prompt helpers', () => {
  it('reads the text after the last prompt character', () => {
    expect(afterPrompt('a$b#c> ls ')).toBe('ls')
    expect(afterPrompt('no prompt')).toBe('')
  })
  it('recognises password prompts', () => {
    for (const p of ['[sudo] password for ops: ', 'Password:', "Enter passphrase for key '/k': ", '请输入密码：']) {
      expect(isPasswordPrompt(p), p).toBe(true)
    }
    for (const p of ['user@host:~$ ', 'passwords.txt']) expect(isPasswordPrompt(p), p).toBe(false)
  })
  it('turns pasted line ends into carriage returns', () => {
    expect(normalisePaste('a\r\nb\nc\rd')).toBe('a\rb\rc\rd')
  })
})
