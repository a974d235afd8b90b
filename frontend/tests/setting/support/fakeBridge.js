import { vi } from 'vitest'

// Stand-in for src/bridge.js: every back-end method is a mock, events are
// delivered through emit() to whatever the page subscribed with EventsOn.
const listeners = new Map()

export const bridge = {
  CallTranslator: vi.fn(async () => null),
  GetSettings: vi.fn(async () => null),
  SetSettings: vi.fn(async () => null),
  SwitchListenState: vi.fn(async () => null),
  RegisterHotkey: vi.fn(async () => null),
  SelectConfigFolder: vi.fn(async () => ''),
  TTS: vi.fn(async () => ''),
  CheckUpdate: vi.fn(async () => null),
  GetUpdateInfo: vi.fn(async () => ({})),
  DownloadSoft: vi.fn(async () => ''),
  InstallSoft: vi.fn(async () => null),
  OpenDirectory: vi.fn(async () => null),
  AddJsEngine: vi.fn(async () => './src/test.js'),
  WindowSetAlwaysOnTop: vi.fn(async () => null),
  WindowCenter: vi.fn(async () => null),
  WindowGetSize: vi.fn(async () => ({ w: 850, h: 580 })),
  WindowSetSize: vi.fn(async () => null),
  ClipboardSetText: vi.fn(async () => true),
  BrowserOpen: vi.fn(async () => null),
  EventsOn: vi.fn((name, cb) => {
    if (!listeners.has(name)) listeners.set(name, new Set())
    listeners.get(name).add(cb)
    return () => listeners.get(name)?.delete(cb)
  }),
  EventsOff: vi.fn((...names) => names.forEach((n) => listeners.delete(n))),
}

export function emit(name, ...args) {
  for (const cb of [...(listeners.get(name) ?? [])]) cb(...args)
}

export function listenerCount(name) {
  return listeners.get(name)?.size ?? 0
}

export function resetBridge() {
  listeners.clear()
  for (const fn of Object.values(bridge)) fn.mockClear()
}
