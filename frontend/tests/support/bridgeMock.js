// Stand-in for src/bridge.js, built from its exports so that a wrapper added
// there is mocked here too: every call is a spy answering like the shell, and
// events are delivered to the handlers the page registered.
import { vi } from 'vitest'

const real = await vi.importActual('../../src/bridge.js')

export const listeners = new Map()

// What the shell answers when a test sets nothing else; the rest answer null.
const ANSWERS = {
  GetSettings: {},
  SelectConfigFolder: '',
  TTS: '',
  GetUpdateInfo: {},
  DownloadSoft: '',
  AddJsEngine: './src/test.js',
  WindowGetSize: { w: 300, h: 620 },
  ClipboardSetText: true,
}

const events = {
  EventsOn: (name, cb) => {
    if (!listeners.has(name)) listeners.set(name, new Set())
    listeners.get(name).add(cb)
    return () => listeners.get(name)?.delete(cb)
  },
  EventsOff: (...names) => names.forEach((n) => listeners.delete(n)),
}

const defaultImpl = (name) => events[name] ?? (() => Promise.resolve(structuredClone(ANSWERS[name] ?? null)))

export const bridge = Object.fromEntries(
  Object.keys(real).map((name) => [name, vi.fn(defaultImpl(name))]),
)

// Delivers an event the way the shell does: positional arguments.
export function emit(name, ...args) {
  for (const cb of [...(listeners.get(name) ?? [])]) cb(...args)
}

export const listenerCount = (name) => listeners.get(name)?.size ?? 0

export function resetBridge() {
  listeners.clear()
  for (const [name, fn] of Object.entries(bridge)) fn.mockReset().mockImplementation(defaultImpl(name))
}

export const flush = () => new Promise((r) => setTimeout(r, 0))
