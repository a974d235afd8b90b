// Back from the settings to the translation page, the window at the
// translator's size again; query goes along (the word book's "translate again").
import { HoldWindowState, WindowSetSize } from '../../bridge.js'

export function goHome(router, settingsForm, query) {
  router.push(query ? { path: '/', query } : '/')
  const { width, height } = settingsForm.windowProperty?.size ?? {}
  // A document that never loaded has no size; shrinking the window to nothing would hide it.
  const resized = width > 0 && height > 0 ? WindowSetSize(width, height) : Promise.resolve()
  // Released only once the translator's size is back, so a close in between stores it.
  resized.catch(() => {}).finally(() => HoldWindowState(false).catch(() => {}))
}
