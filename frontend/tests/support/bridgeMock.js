// Stand-in for src/bridge.js: every call is a spy answering like the shell,
// and events are delivered to the handlers the page registered.
import { vi } from 'vitest'

export const listeners = new Map()

const answer = (value) => vi.fn(() => Promise.resolve(value))

export const bridge = {
  CallTranslator: answer(null),
  GetSettings: answer({}),
  SetSettings: answer(null),
  SwitchListenState: answer(null),
  RegisterHotkey: answer(null),
  SelectConfigFolder: answer(''),
  TTS: answer(''),
  CheckUpdate: answer(null),
  GetUpdateInfo: answer({}),
  DownloadSoft: answer(''),
  InstallSoft: answer(null),
  OpenDirectory: answer(null),
  AddJsEngine: answer('./src/test.js'),
  WindowSetAlwaysOnTop: answer(null),
  WindowCenter: answer(null),
  WindowGetSize: answer({ w: 300, h: 620 }),
  WindowSetSize: answer(null),
  ClipboardSetText: answer(true),
  BrowserOpen: answer(null),
  EventsOn: vi.fn((name, cb) => {
    if (!listeners.has(name)) listeners.set(name, new Set())
    listeners.get(name).add(cb)
    return () => listeners.get(name)?.delete(cb)
  }),
  EventsOff: vi.fn((...names) => names.forEach((n) => listeners.delete(n))),
}

// Delivers an event the way the shell does: positional arguments.
export function emit(name, ...args) {
  for (const cb of [...(listeners.get(name) ?? [])]) cb(...args)
}

export function resetBridge() {
  listeners.clear()
  for (const [name, fn] of Object.entries(bridge)) {
    if (name === 'EventsOn' || name === 'EventsOff') fn.mockClear()
    else fn.mockReset().mockImplementation(() => Promise.resolve(null))
  }
  bridge.GetSettings.mockImplementation(() => Promise.resolve({}))
  bridge.TTS.mockImplementation(() => Promise.resolve(''))
  bridge.ClipboardSetText.mockImplementation(() => Promise.resolve(true))
}

export const flush = () => new Promise((r) => setTimeout(r, 0))
