// Bindings the back end could not make work ({name: {keys, reason}}), in words.
import { EventsOn, HotkeyStatus } from '../../bridge.js'

// Why a binding is not working, as its row says it.
export function failureReason(failure, labelOf = (name) => name) {
  const reason = String(failure?.reason ?? '')
  if (reason === 'busy') return '被其他程序占用'
  if (reason.startsWith('same:')) return `与「${labelOf(reason.slice(5))}」重复`
  if (reason === 'unknown') return '不支持的按键'
  if (reason === 'typing') return '需要同时按下 Ctrl、Alt 或 Shift'
  return '未能注册'
}

// One line for the home page: "快捷键 Ctrl+Shift+P 被其他程序占用", several joined.
export function failureLine(status, labelOf) {
  return Object.values(status && typeof status === 'object' ? status : {})
    .filter((f) => f && f.keys)
    .map((f) => `快捷键 ${f.keys} ${failureReason(f, labelOf)}`)
    .join('；')
}

// Calls onStatus with the status now and whenever the start-up registration reports.
export function followHotkeyStatus(onStatus) {
  HotkeyStatus().then(onStatus, () => {})
  return EventsOn('hotkeyStatus', onStatus)
}

// The home page tells of failed bindings once a run.
let told = false
export function tellHotkeyFailuresOnce(show, labelOf) {
  return followHotkeyStatus((status) => {
    const line = failureLine(status, labelOf)
    if (told || !line) return
    told = true
    show(line)
  })
}
