// Card rules of the translation page that do not depend on the DOM.

export const DEFAULT_HEIGHT = 190
export const ADAPTIVE_MAX = 190
export const MIN_HEIGHT = 20

export const isCardVisible = (entry) => !!entry && entry.state === true && entry.check === 'selected'

export const MEANING_LINE = 22
// A translation's own line and the rule above the meanings.
const MEANINGS_TOP = 37

// Height of a card's text area for a result: 35 px per 15 characters, clamped,
// and a line for each row of a word's meanings (still within the limit), plus 5 px.
export function adaptiveHeight(content, meaningRows = 0) {
  const chars = Array.from(String(content ?? '')).length
  let h = (chars / 15) * 35
  if (h > ADAPTIVE_MAX) h = ADAPTIVE_MAX
  if (h < MIN_HEIGHT) h = MIN_HEIGHT
  if (meaningRows > 0) h = Math.min(ADAPTIVE_MAX, Math.max(h, MEANINGS_TOP) + meaningRows * MEANING_LINE)
  return h + 5
}

export const dragHeight = (startHeight, startY, y) => Math.max(MIN_HEIGHT, startHeight + (y - startY))

// Moves one entry of the full list (hidden entries included) in place.
export function moveEntry(list, oldIndex, newIndex) {
  if (oldIndex === newIndex) return
  if (oldIndex < 0 || oldIndex >= list.length || newIndex < 0 || newIndex >= list.length) return
  const [entry] = list.splice(oldIndex, 1)
  list.splice(newIndex, 0, entry)
}

// The card just opened, if the open list grew.
export function openedCard(previous, next) {
  if (next.length <= previous.length) return null
  return next.find((name) => !previous.includes(name)) ?? null
}

// Where a dragged card goes: the list index of the shown card under the pointer
// (slots in screen order, {index, top, bottom}); above the first or below the
// last, that one; null with no card shown.
export function dropIndex(slots, y) {
  if (!slots.length) return null
  const under = slots.find((s) => y <= s.bottom)
  return (under ?? slots[slots.length - 1]).index
}

// Source code (or a shell line) reads better in a monospace font: most of its
// lines end like statements or start like declarations.
const CODE_LINE =
  /[;{}]\s*$|^\s*(\/\/|#include|#!|import |from \S+ import|def |class |function |return\b|if \(|for \(|while \(|const |let |var |public |private |fn |func |\$ )|=>|\b\w+\([^()]*\)\s*[;{]?\s*$/
export function looksLikeCode(text) {
  const lines = String(text ?? '').split('\n').filter((l) => l.trim())
  if (!lines.length || !/[{}();=<>$]/.test(text)) return false
  return lines.filter((l) => CODE_LINE.test(l)).length * 2 >= lines.length
}
