import { describe, it, expect, vi, beforeEach } from 'vitest'
import { effectScope, nextTick } from 'vue'
import { bridge, emit, resetBridge, flush } from './support/bridgeMock'
import { sampleDoc } from './support/doc'

vi.mock('../src/bridge', async () => (await import('./support/bridgeMock')).bridge)

const { createSettingsStore, defaultSettings, mergeSettings } = await import('../src/store/settings')

describe('merge of the loaded document', () => {
  it('replaces members whole, keeps missing ones and page-only keys, adds unknown ones', () => {
    const form = defaultSettings()
    form.common.themeList.push({ label: 'x', value: 'x' })
    mergeSettings(form, sampleDoc())
    expect(form.common.themeList.map((t) => t.value)).toEqual(['light', 'dark', 'auto'])
    expect(form.common.hcArea).toBe('global')
    // members the document lacks keep their built-in values
    expect(form.common.srcLang).toBe('auto')
    expect(form.common.configFolder).toBe('xxx')
    expect(form.windowProperty.fontSize).toBe(15)
    // members the defaults lack enter the object
    expect(form.meta.checkedAt).toBe('2026-01-01')
    expect(form.windowProperty.inputSourceText).toBe('')
    expect(form.hotkey.showWindow).toBe('Ctrl+Shift+W')
    expect(form.hotkey.ocr).toBe('Cmd+Alt+P')
    expect(form.windowProperty.size).toEqual({ width: 300, height: 620 })
    expect(form.transServices.map((s) => s.name)).toEqual([
      'google', 'youdao', 'deepl', 'baidu', 'bing', 'transmart',
    ])
  })

  it.each([
    ['a null section', { common: null }],
    ['a missing section', {}],
    ['no document at all', null],
  ])('%s changes nothing', (_, doc) => {
    const form = defaultSettings()
    mergeSettings(form, doc)
    expect(form).toEqual(defaultSettings())
  })

  it('gives the service lists the answer entries by position, keeping the list object', () => {
    const form = defaultSettings()
    const list = form.transServices
    list.push({ name: 'old1' }, { name: 'old2' }, { name: 'old3' })
    const old2 = list[1]
    mergeSettings(form, { transServices: [{ name: 'a' }, { name: 'old2', form: { k: 'v' } }] })
    expect(form.transServices).toBe(list)
    expect(list.map((s) => s.name)).toEqual(['a', 'old2'])
    // A service the page held stays the same object (a form open on it stays), updated.
    expect(list[1]).toBe(old2)
    expect(old2.form).toEqual({ k: 'v' })
  })

  it('uses "whitelist" as the white-list area value', () => {
    expect(defaultSettings().common.hcArea).toBe('whitelist')
  })
})

describe('settings store', () => {
  let scope
  beforeEach(() => {
    resetBridge()
    scope?.stop()
    scope = effectScope()
  })

  const start = (opts) => scope.run(() => createSettingsStore(opts))

  it('loads, sets the loaded flag, echoes the whole object once, then saves each edit', async () => {
    bridge.GetSettings.mockResolvedValue(sampleDoc())
    const onLoaded = vi.fn()
    const { settingsForm, loaded } = start({ onLoaded })
    expect(loaded.value).toBe(false)
    await flush()
    expect(loaded.value).toBe(true)
    expect(onLoaded).toHaveBeenCalledTimes(1)
    expect(bridge.SetSettings).toHaveBeenCalledTimes(1)
    const [section, sent] = bridge.SetSettings.mock.calls[0]
    expect(section).toBe('common')
    expect(sent.common.proxy).toEqual({ enable: false, url: '' })
    expect(sent.windowProperty.fontSize).toBe(15)
    expect(sent.transServices).toHaveLength(6)
    // a plain copy, not the live object
    expect(sent).not.toBe(settingsForm)
    sent.common.theme = 'mutated'
    expect(settingsForm.common.theme).toBe('light')

    settingsForm.common.autoCopy = false
    await nextTick()
    expect(bridge.SetSettings).toHaveBeenCalledTimes(2)
    expect(bridge.SetSettings.mock.calls[1][1].common.autoCopy).toBe(false)
  })

  it('coalesces edits made in one script turn into one call, deep edits included', async () => {
    bridge.GetSettings.mockResolvedValue(sampleDoc())
    const { settingsForm } = start()
    await flush()
    bridge.SetSettings.mockClear()
    for (const ch of 'hello') settingsForm.common.naiveString += ch
    settingsForm.transServices[0].form.key = 'k'
    settingsForm.windowProperty.activeEngines.push('bing')
    await nextTick()
    expect(bridge.SetSettings).toHaveBeenCalledTimes(1)
    const sent = bridge.SetSettings.mock.calls[0][1]
    expect(sent.common.naiveString).toBe('hello')
    expect(sent.transServices[0].form.key).toBe('k')
    expect(sent.windowProperty.activeEngines).toEqual(['google', 'deepl', 'bing'])

    // separate turns: one call each
    for (const ch of 'abc') {
      settingsForm.common.naiveString += ch
      await nextTick()
    }
    expect(bridge.SetSettings).toHaveBeenCalledTimes(4)
  })

  it('never saves when the document could not be loaded', async () => {
    bridge.GetSettings.mockRejectedValue('no back end')
    const { settingsForm, loaded } = start()
    await flush()
    settingsForm.common.autoCopy = false
    await flush()
    expect(loaded.value).toBe(false)
    expect(bridge.SetSettings).not.toHaveBeenCalled()
    expect(settingsForm.common.autoCopy).toBe(false)
  })

  // A member the back end writes itself would be undone by the next whole
  // document the page sends, were the page's copy left as it was.
  it.each([
    ['the tray notice was shown', { trayNoticeShown: true }],
    ['the login start could not be set', { autoBoot: false }],
  ])('a member the back end changed stays in the next save: %s', async (_, changed) => {
    bridge.GetSettings.mockResolvedValue(sampleDoc({ common: { trayNoticeShown: false, autoBoot: true } }))
    const { settingsForm } = start()
    await flush()
    emit('settingsChanged', { common: changed })
    settingsForm.common.theme = 'dark'
    await flush()
    const sent = bridge.SetSettings.mock.calls.at(-1)[1]
    expect(sent.common).toMatchObject({ ...changed, theme: 'dark' })
  })

  it('saved() waits for the save of the edits made so far', async () => {
    bridge.GetSettings.mockResolvedValue(sampleDoc())
    const { settingsForm, saved } = start()
    await flush()
    let answer
    bridge.SetSettings.mockImplementation(() => new Promise((r) => (answer = r)))
    settingsForm.common.srcLang = 'en'
    const done = vi.fn()
    saved().then(done)
    await flush()
    expect(bridge.SetSettings.mock.calls.at(-1)[1].common.srcLang).toBe('en')
    expect(done).not.toHaveBeenCalled()
    answer(null)
    await flush()
    expect(done).toHaveBeenCalled()
  })

  it('ignores a failed save and keeps the page copy', async () => {
    bridge.GetSettings.mockResolvedValue(sampleDoc())
    bridge.SetSettings.mockRejectedValue('decode failed')
    const { settingsForm } = start()
    await flush()
    settingsForm.common.theme = 'dark'
    await flush()
    expect(settingsForm.common.theme).toBe('dark')
    expect(bridge.SetSettings).toHaveBeenCalledTimes(2)
  })
})
