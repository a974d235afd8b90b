// Turns key presses into hotkey strings the back end's hotkey module can bind:
// modifiers first, then one key name of its key table (the module ignores case,
// so names are written capitalised for the field).

// Key codes of the modifier keys themselves. A press of one of them alone is
// the start of a combination, not its key: registering it would replace a
// working binding with an unusable one while the user is still pressing keys.
const MODIFIER_KEY_CODES = new Set([16, 17, 18, 91, 92, 93, 224, 225])

// Key code browsers report while an input method is composing.
const IME_COMPOSING = 229

const NAMED_KEYS = {
  8: 'Backspace',
  9: 'Tab',
  12: 'Clear',
  13: 'Enter',
  19: 'Pause',
  20: 'Caps_Lock',
  27: 'Esc',
  32: 'Spacebar',
  33: 'Page_Up',
  34: 'Page_Down',
  35: 'End',
  36: 'Home',
  37: 'Left_Arrow',
  38: 'Up_Arrow',
  39: 'Right_Arrow',
  40: 'Down_Arrow',
  41: 'Select',
  42: 'Print',
  43: 'Execute',
  44: 'Print_Screen',
  45: 'Ins',
  46: 'Del',
  47: 'Help',
  96: 'Numpad_0',
}

// The key table's name for a key code, or '' when the table has none.
export function keyName(code) {
  if (code >= 48 && code <= 57) return String.fromCharCode(code)
  if (code >= 65 && code <= 90) return String.fromCharCode(code)
  if (code >= 112 && code <= 135) return 'F' + (code - 111)
  return NAMED_KEYS[code] ?? ''
}

// Why a press is no hotkey, told to the user at once.
export const NEEDS_MODIFIER = '请同时按下 Ctrl、Alt 或 Shift（F1–F24 可单独使用）'
// The hotkey module knows Ctrl, Alt and Shift only; it reads "Cmd" as Ctrl, so
// a Super combination would be bound as another one than the one pressed.
export const NO_SUPER = '不支持 Win/Super 键，请改用 Ctrl、Alt 或 Shift'

const TAB = 9
const isFunctionKey = (code) => code >= 112 && code <= 135

// What a key press makes: null while it is no combination yet (a modifier
// alone, an input method composing, Tab alone moving the focus on), { combo }
// for a bindable combination, { refused } naming a key the hotkey module cannot
// bind, { hint } with the reason a press cannot be a hotkey.
export function captureHotkey(event) {
  const modifiers = []
  if (event.ctrlKey) modifiers.push('Ctrl')
  if (event.shiftKey) modifiers.push('Shift')
  if (event.altKey) modifiers.push('Alt')

  const code = event.keyCode
  if (!code || code === IME_COMPOSING || MODIFIER_KEY_CODES.has(code)) return null
  if (event.metaKey) return { hint: NO_SUPER }
  if (modifiers.length === 0) {
    if (code === TAB) return null
    // A function key types nothing, so it may be a hotkey on its own.
    if (!isFunctionKey(code)) return { hint: NEEDS_MODIFIER }
  }
  const name = keyName(code)
  if (!name) {
    const shown = event.key && event.key !== 'Unidentified' ? event.key : '#' + code
    return { refused: shown }
  }
  return { combo: [...modifiers, name].join('+') }
}

// Tab alone leaves the field, as everywhere else.
export const movesFocus = (event) =>
  event.keyCode === TAB && !event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey

// A registration failure as one short line for the user.
export function hotkeyFailureReason(err) {
  const text = String(err ?? '').trim()
  if (/unable to register global hotkey/i.test(text)) return '该组合键已被其他程序占用或系统不允许'
  if (/unable to unregister global hotkey/i.test(text)) return '无法释放原来的组合键'
  if (/hotkey thread has stopped/i.test(text)) return '快捷键服务未运行'
  return text.replace(/,?\s*status:\s*-?\d+/gi, '').trim() || '未知原因'
}
