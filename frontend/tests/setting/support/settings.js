import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { reactive } from 'vue'

const DEFAULT_DOCUMENT = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../../../assets/default.json'), 'utf8'),
)

// The shipped default document plus the page-only keys, as the page holds it
// after start-up.
export function loadedSettings(patch = (doc) => doc) {
  const doc = structuredClone(DEFAULT_DOCUMENT)
  doc.common.proxy = { enable: true, url: 'http://127.0.0.1:8088' }
  doc.windowProperty.fontSize = 15
  return reactive(patch(doc) ?? doc)
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
