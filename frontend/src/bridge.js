// The only module that knows how the page talks to the native shell.
// Calls travel as {id, method, args} through the WebKit message handler "vesk"
// (Linux) or the WebView2 channel chrome.webview (Windows). Answers and events
// come back as data, ["resolve", id, ok, value] or ["dispatch", name, args]: on
// Linux through one fixed function that calls window.__vesk.resolve / dispatch, on
// Windows as chrome.webview "message" events. A failed call rejects with the error
// text (a string).

const pending = new Map()
const listeners = new Map()
let nextId = 1

function handler() {
  return globalThis.window?.webkit?.messageHandlers?.vesk ?? globalThis.window?.chrome?.webview
}

function call(method, ...args) {
  const transport = handler()
  if (!transport) return Promise.reject('bridge unavailable')
  const id = nextId++
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject })
    try {
      transport.postMessage(JSON.stringify({ id, method, args }))
    } catch (err) {
      pending.delete(id)
      reject(String(err?.message ?? err))
    }
  })
}

function resolveCall(id, ok, value) {
  const entry = pending.get(id)
  if (!entry) return
  pending.delete(id)
  if (ok) entry.resolve(value)
  else entry.reject(typeof value === 'string' ? value : String(value))
}

function dispatch(name, args) {
  const set = listeners.get(name)
  if (!set) return
  const list = Array.isArray(args) ? args : []
  // A copy, so a handler may unsubscribe while the event is being delivered.
  for (const cb of [...set]) {
    try {
      cb(...list)
    } catch (err) {
      console.error('event handler failed:', name, err)
    }
  }
}

function deliver(message) {
  if (!Array.isArray(message)) return
  if (message[0] === 'resolve') resolveCall(message[1], message[2], message[3])
  else if (message[0] === 'dispatch') dispatch(message[1], message[2])
}

if (globalThis.window) {
  window.__vesk = { resolve: resolveCall, dispatch }
  window.chrome?.webview?.addEventListener?.('message', (event) => deliver(event.data))
}

// Back-end methods of App.
export const CallTranslator = (engine, text) => call('CallTranslator', engine, text)
export const GetSettings = () => call('GetSettings')
export const SetSettings = (section, obj) => call('SetSettings', section, obj)
export const SwitchListenState = (on) => call('SwitchListenState', on)
export const HoldWindowState = (on) => call('HoldWindowState', !!on)
export const RegisterHotkey = (name, keys) => call('RegisterHotkey', name, keys)
export const HotkeyStatus = () => call('HotkeyStatus')
export const SuspendHotkeys = (on) => call('SuspendHotkeys', !!on)
export const SelectConfigFolder = () => call('SelectConfigFolder')
export const TTS = (text) => call('TTS', text)
export const CheckUpdate = () => call('CheckUpdate')
export const GetUpdateInfo = () => call('GetUpdateInfo')
export const DownloadSoft = (url) => call('DownloadSoft', url)
export const InstallSoft = (path) => call('InstallSoft', path)
export const OpenDirectory = (path) => call('OpenDirectory', path)
export const AddJsEngine = (path) => call('AddJsEngine', path)
// What this desktop lets the program do: see wayland::DesktopSupport in the back end.
export const DesktopSupport = () => call('DesktopSupport')
export const ConfigureDesktopShortcuts = () => call('ConfigureDesktopShortcuts')
// Application names for the selection's white and black lists: seen lately or running.
export const RecentApps = () => call('RecentApps')
// A large model's card asked again with another of its prompts; its server's model names.
export const CallAction = (engine, text, action) => call('CallAction', engine, text, action)
export const ListModels = (name) => call('ListModels', name)

// The word book: stars and the translation history.
export const StarCard = (card) => call('StarCard', card)
export const UnstarCard = (id) => call('UnstarCard', id)
export const RemoveStars = (ids) => call('RemoveStars', ids)
export const FindStar = (text, result) => call('FindStar', text, result)
export const ListStars = (query, offset, limit) => call('ListStars', query, offset, limit)
export const ListHistory = (query, offset, limit) => call('ListHistory', query, offset, limit)
export const RemoveHistory = (ids) => call('RemoveHistory', ids)
export const RestoreHistory = (entries) => call('RestoreHistory', entries)
export const ClearHistory = () => call('ClearHistory')
export const ExportBook = (kind, format, path) => call('ExportBook', kind, format, path)
export const ImportBook = (path) => call('ImportBook', path)

// Window-shell operations.
export const WindowSetAlwaysOnTop = (on) => call('Window.SetAlwaysOnTop', !!on)
export const WindowCenter = () => call('Window.Center')
export const WindowHide = () => call('Window.Hide')
export const WindowGetSize = () => call('Window.GetSize')
export const WindowSetSize = (width, height) =>
  call('Window.SetSize', Math.round(width), Math.round(height))
export const ClipboardSetText = (text) => call('Clipboard.SetText', text)
export const BrowserOpen = (url) => call('Browser.Open', url)
// The answer to "releaseView": let the view go (with what the next page gets
// back) or keep it.
export const WindowRelease = (ok, state) => call('Window.Release', !!ok, state ?? {})
// Once the page listens: replays the current round and what waited for the page;
// answers {replaced, state}: whether this page replaces a released one, and its state.
export const WindowRestore = () => call('Window.Restore')

// Subscribes to every delivery of an event; returns a function that removes
// this one subscription.
export function EventsOn(name, cb) {
  let set = listeners.get(name)
  if (!set) {
    set = new Set()
    listeners.set(name, set)
    call('Events.On', name).catch(() => {})
  }
  set.add(cb)
  return () => {
    const current = listeners.get(name)
    if (!current || !current.delete(cb) || current.size) return
    listeners.delete(name)
    call('Events.Off', name).catch(() => {})
  }
}

// Removes every subscription of the given event names.
export function EventsOff(...names) {
  const known = names.filter((n) => listeners.delete(n))
  if (known.length) call('Events.Off', ...known).catch(() => {})
}
