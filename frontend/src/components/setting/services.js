// Operations of the service page on one service list of the settings object.
import { engineOf, isAiEngine } from '../../engines'

export const SELECTED = 'selected'
export const NOT_SELECTED = 'notSelected'

export function isAdded(entry) {
  return entry?.check === SELECTED
}

// Every entry of that name is added; nothing else about it changes.
export function addService(list, name) {
  for (const entry of list ?? []) {
    if (entry.name === name) entry.check = SELECTED
  }
}

export function removeService(list, index) {
  const entry = list?.[index]
  if (entry) entry.check = NOT_SELECTED
}

const SOURCE_TAGS = {
  official: { type: 'primary', text: '官方' },
  inherit: { type: 'success', text: '内置' },
  plugin: { type: 'warning', text: '插件' },
}

export function sourceTag(source) {
  return SOURCE_TAGS[source] ?? { type: 'info', text: '内置' }
}

// The large-model engines: translation services listed under "AI大模型" instead.
export const isAiService = (entry) => isAiEngine(engineOf(entry))

export const LIST_KEYS = [
  { key: 'transServices', label: '翻译' },
  { key: 'ai', label: 'AI大模型' },
  { key: 'ocr', label: 'OCR' },
  { key: 'ttsServices', label: '语音' },
]

// The document's list behind a list key where the two differ.
export const LIST_SOURCES = { ai: 'transServices', ocr: 'ocrServices' }

// Lists the document really has; choosing one of them starts at its first entry.
export const RESETTING_KEYS = new Set(['transServices', 'ttsServices'])
