/** The ten terminal colour themes (their published palettes) and the panel chrome derived from one. */

export interface TerminalTheme {
  name: string
  background: string
  foreground: string
  cursor: string
  selectionBackground: string
  /** black, red, green, yellow, blue, magenta, cyan, white, then the bright eight */
  ansi: string[]
}

function theme(name: string, background: string, foreground: string, cursor: string, selection: string, ansi: string): TerminalTheme {
  return { name, background, foreground, cursor, selectionBackground: selection, ansi: ansi.split(' ') }
}

export const THEMES: TerminalTheme[] = [
  theme('GitHub Dark', '#0d1117', '#c9d1d9', '#c9d1d9', '#264f78',
    '#484f58 #ff7b72 #3fb950 #d29922 #58a6ff #bc8cff #39c5cf #b1bac4 #6e7681 #ffa198 #56d364 #e3b341 #79c0ff #d2a8ff #56d4dd #f0f6fc'),
  theme('Solarized Dark', '#002b36', '#839496', '#93a1a1', '#073642',
    '#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3'),
  theme('Monokai', '#272822', '#f8f8f2', '#f8f8f0', '#49483e',
    '#272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2 #75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5'),
  theme('Dracula', '#282a36', '#f8f8f2', '#f8f8f2', '#44475a',
    '#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff'),
  theme('One Dark', '#282c34', '#abb2bf', '#528bff', '#3e4451',
    '#282c34 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #abb2bf #5c6370 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff'),
  theme('Nord', '#2e3440', '#d8dee9', '#d8dee9', '#434c5e',
    '#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4'),
  theme('GitHub Light', '#ffffff', '#24292f', '#0969da', '#b6e3ff',
    '#24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f'),
  theme('Solarized Light', '#fdf6e3', '#657b83', '#586e75', '#eee8d5',
    '#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3'),
  theme('One Light', '#fafafa', '#383a42', '#526eff', '#e5e5e6',
    '#383a42 #e45649 #50a14f #c18401 #0184bc #a626a4 #0997b3 #fafafa #4f525e #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff'),
  theme('Light (Default)', '#ffffff', '#000000', '#000000', '#add6ff',
    '#000000 #cd3131 #00bc00 #949800 #0451a5 #bc05bc #0598bc #555555 #666666 #cd3131 #14ce14 #b5ba00 #0451a5 #bc05bc #0598bc #a5a5a5'),
]

const ANSI_NAMES = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'] as const

/** The theme in the form the terminal library takes. */
export function xtermTheme(t: TerminalTheme): Record<string, string> {
  const out: Record<string, string> = {
    background: t.background,
    foreground: t.foreground,
    cursor: t.cursor,
    selectionBackground: t.selectionBackground,
  }
  ANSI_NAMES.forEach((n, i) => {
    out[n] = t.ansi[i]
    out[`bright${n[0].toUpperCase()}${n.slice(1)}`] = t.ansi[i + 8]
  })
  return out
}

function rgb(hex: string): [number, number, number] {
  const v = parseInt(hex.slice(1), 16)
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255]
}

function toHex([r, g, b]: number[]): string {
  return '#' + [r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')
}

/** `a` moved the share `amount` (0..1) toward `b`. */
export function mix(a: string, b: string, amount: number): string {
  const x = rgb(a)
  const y = rgb(b)
  return toHex(x.map((c, i) => c + (y[i] - c) * amount))
}

/** WCAG relative luminance, 0 (black) to 1 (white). */
export function luminance(hex: string): number {
  const lin = rgb(hex).map((c) => {
    const s = c / 255
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
}

export interface Chrome {
  light: boolean
  background: string
  surface: string
  surfaceStrong: string
  border: string
  muted: string
  foreground: string
}

/** Panel colours that match the terminal: light themes darken toward black, dark ones lighten toward white. */
export function chromeFor(t: TerminalTheme): Chrome {
  const light = luminance(t.background) > 0.5
  const toward = light ? '#000000' : '#ffffff'
  return {
    light,
    background: t.background,
    surface: mix(t.background, toward, light ? 0.05 : 0.07),
    surfaceStrong: mix(t.background, toward, light ? 0.1 : 0.14),
    border: mix(t.background, toward, light ? 0.14 : 0.17),
    muted: mix(t.foreground, t.background, 0.45),
    foreground: t.foreground,
  }
}
