// Key codes of the modifier keys themselves. A press of one of them alone is
// the start of a combination, not its key: registering it would replace a
// working binding with an unusable one while the user is still pressing keys.
const MODIFIER_KEY_CODES = new Set([16, 17, 18, 91, 92, 93, 224, 225])

// Key code browsers report while an input method is composing.
const IME_COMPOSING = 229

// Turns a key press into a hotkey string such as "Ctrl+Shift+P", or '' when
// the press does not make a combination.
export function captureHotkey(event) {
  const modifiers = []
  if (event.metaKey) modifiers.push('Cmd')
  if (event.ctrlKey) modifiers.push('Ctrl')
  if (event.shiftKey) modifiers.push('Shift')
  if (event.altKey) modifiers.push('Alt')

  const code = event.keyCode
  if (!code || code === IME_COMPOSING || MODIFIER_KEY_CODES.has(code)) return ''
  if (modifiers.length === 0) return ''
  return [...modifiers, String.fromCharCode(code).toUpperCase()].join('+')
}
