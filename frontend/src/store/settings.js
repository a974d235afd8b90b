import { getCurrentScope, inject, nextTick, onScopeDispose, reactive, ref, watch } from 'vue'
import { EventsOn, GetSettings, SetSettings } from '../bridge'

export const SETTINGS_KEY = 'settingsForm'

// Placeholders until the back end's document arrives. `windowProperty.fontSize`
// exists only here; the document has no such key.
export function defaultSettings() {
  return {
    meta: { name: '', version: '', latestVersion: '', description: '', updatedAt: '' },
    windowProperty: {
      pinState: false,
      listenState: false,
      fontSize: 15,
      activeEngines: [],
      size: { width: 0, height: 0 },
      position: { x: 0, y: 0 },
    },
    transServices: [],
    ttsServices: [],
    ocrServices: [],
    hotkey: {
      translate: 'Cmd+Shift+P',
      ocrTranslate: 'Cmd+Shift+U',
      screen: 'Cmd+Shift+U',
      ocr: 'Cmd+Alt+P',
      sections: [],
    },
    common: {
      autoBoot: true,
      closeToTray: false,
      releaseViewAfter: 60,
      autoCopy: true,
      autoOpenClose: true,
      autoPronounce: false,
      autoAdaptation: false,
      configFolder: 'xxx',
      theme: 'light',
      themeList: [{ label: '亮白', value: 'light' }],
      hcMode: 'levitate',
      hcModeList: [],
      levitatedTools: [{ label: '朗读', value: 'pronounce' }],
      levitatedToolsSelected: [],
      hcArea: 'whitelist',
      hcAreaList: [],
      hcCursor: 'standard',
      hcCursorList: [],
      customCursor: [],
      whiteList: [],
      blackList: [],
      naiveString: '',
      srcLang: 'auto',
      tarLang: 'zh',
      sourceLanguages: [{ label: '自动检测', value: 'auto' }],
      targetLanguages: [{ label: '中文', value: 'zh' }],
      secondLang: 'en',
      proxy: { enable: false, url: '' },
    },
  }
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

// Copies the document onto the page object section by section: each member of
// an answer section replaces the old value whole; members the answer lacks
// stay; a null section changes nothing. List sections (the service lists)
// take the answer's entries by position; an entry of a service the page holds
// already is updated in that same object, so a form open on it is never
// rebuilt under the user's typing.
export function mergeSettings(form, doc) {
  if (!isPlainObject(doc)) return
  for (const [key, section] of Object.entries(doc)) {
    if (section === null || section === undefined) continue
    const target = form[key]
    if (Array.isArray(section) && Array.isArray(target)) {
      const held = new Map(target.filter((e) => isPlainObject(e) && e.name).map((e) => [e.name, e]))
      const merged = section.map((entry) => {
        const same = isPlainObject(entry) ? held.get(entry.name) : undefined
        if (!same) return entry
        held.delete(entry.name)
        for (const member of Object.keys(same)) if (!(member in entry)) delete same[member]
        Object.assign(same, entry)
        return same
      })
      merged.forEach((entry, i) => {
        if (target[i] !== entry) target[i] = entry
      })
      target.length = merged.length
    } else if (isPlainObject(section) && isPlainObject(target)) {
      for (const [member, value] of Object.entries(section)) target[member] = value
    } else {
      form[key] = section
    }
  }
}

// Plain deep copy: what crosses the bridge is JSON anyway.
export const plainCopy = (obj) => JSON.parse(JSON.stringify(obj))

// The page-wide settings object, its loaded flag and the save-back watcher.
// Vue runs the deep watcher once after the current script turn, which is what
// coalesces a burst of edits into a single SetSettings call. saved() resolves
// once the edits made so far have reached the back end.
export function createSettingsStore({ onLoaded } = {}) {
  const settingsForm = reactive(defaultSettings())
  const loaded = ref(false)
  let lastSave = Promise.resolve()

  watch(
    settingsForm,
    () => {
      if (!loaded.value) return
      lastSave = SetSettings('common', plainCopy(settingsForm)).catch(() => {})
    },
    { deep: true },
  )

  // Members the back end changed itself (the tray notice shown, a login start
  // that could not be set): the whole document the page sends next keeps them.
  const off = EventsOn('settingsChanged', (changed) => mergeSettings(settingsForm, changed))
  if (getCurrentScope()) onScopeDispose(off)

  const saved = () => nextTick().then(() => lastSave)

  const ready = GetSettings()
    .then((doc) => {
      mergeSettings(settingsForm, doc)
      loaded.value = true
      onLoaded?.(settingsForm)
    })
    .catch(() => {})

  return { settingsForm, loaded, ready, saved }
}

export function useSettingsForm() {
  return inject(SETTINGS_KEY)
}
