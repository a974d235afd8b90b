import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

// The page's palette as main.css sets it: the light values, the dark ones over them.
const css = readFileSync(resolve(__dirname, '../src/styles/main.css'), 'utf8')
function block(selector) {
  const start = css.indexOf(selector + ' {')
  const body = css.slice(start, css.indexOf('}', start))
  return Object.fromEntries([...body.matchAll(/(--vesk-[\w-]+):\s*(#[0-9a-f]{6})\s*;/gi)].map((m) => [m[1], m[2]]))
}
const light = block(':root')
const palettes = { light, dark: { ...light, ...block(":root[theme='dark-scheme']") } }

// The kit's dialog background ("快捷设置" sits on it).
const DIALOG = { light: '#ffffff', dark: '#1d1e1f' }

// WCAG contrast ratio of two opaque colours.
function contrast(a, b) {
  const luminance = (hex) => {
    const [r, g, b] = [1, 3, 5].map((i) => {
      const c = parseInt(hex.slice(i, i + 2), 16) / 255
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
    })
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
  }
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

describe('text colours reach 4.5:1 in both themes', () => {
  const rows = [
    ['hotkey tips on the page', '--vesk-success-text', '--vesk-bg-color'],
    ['quick-settings tips on the dialog', '--vesk-success-text', DIALOG],
    ['"官方" tag', '#ffffff', '--vesk-tag-official-bg'],
    ['"内置" tag', '#ffffff', '--vesk-tag-builtin-bg'],
    ['"插件" tag', '#ffffff', '--vesk-tag-plugin-bg'],
    ['other source tag', '#ffffff', '--vesk-tag-other-bg'],
    ['card direction on the card header', '--vesk-muted-text', '--vesk-input-bg'],
    ['muted text on the card body', '--vesk-muted-text', '--vesk-card-body-bg'],
    ['error text on the card body', '--vesk-error-text', '--vesk-card-body-bg'],
    ['link on the card body', '--vesk-link-text', '--vesk-card-body-bg'],
    ['success toast', '--vesk-success-text', '--vesk-toast-success-bg'],
    ['error toast', '--vesk-error-text', '--vesk-toast-error-bg'],
    ['undo link on a success toast', '--vesk-link-text', '--vesk-toast-success-bg'],
  ]
  const cases = Object.keys(palettes).flatMap((theme) => rows.map((row) => [theme, ...row]))
  it.each(cases)('%s: %s', (theme, _, fg, bg) => {
    const colour = (c) => (typeof c === 'object' ? c[theme] : c.startsWith('--') ? palettes[theme][c] : c)
    expect(colour(fg), fg).toMatch(/^#/)
    expect(colour(bg), bg).toMatch(/^#/)
    expect(contrast(colour(fg), colour(bg))).toBeGreaterThanOrEqual(4.5)
  })
})
