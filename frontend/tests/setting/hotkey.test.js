import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { captureHotkey } from '../../src/components/setting/hotkeyCapture.js'
import { bridge, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const HotkeySetting = (await import('../../src/views/setting/HotkeySetting.vue')).default

const key = (keyCode, mods = {}) => ({
  keyCode,
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
})

describe('captureHotkey', () => {
  it.each([
    ['Ctrl+Shift+P', key(80, { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+P'],
    ['Meta comes first', key(80, { altKey: true, metaKey: true }), 'Cmd+Alt+P'],
    ['all four modifiers in fixed order', key(75, { altKey: true, shiftKey: true, ctrlKey: true, metaKey: true }), 'Cmd+Ctrl+Shift+Alt+K'],
    ['digit key', key(55, { ctrlKey: true }), 'Ctrl+7'],
    ['letter without modifier', key(80), ''],
    ['input-method composition', key(229, { ctrlKey: true }), ''],
    ['Ctrl pressed on its own', key(17, { ctrlKey: true }), ''],
    ['Shift pressed while Ctrl is held', key(16, { ctrlKey: true, shiftKey: true }), ''],
    ['Meta pressed on its own', key(91, { metaKey: true }), ''],
    ['Alt pressed on its own', key(18, { altKey: true }), ''],
    ['event without key code', key(0, { ctrlKey: true }), ''],
  ])('%s', (_, event, expected) => {
    expect(captureHotkey(event)).toBe(expected)
  })
})

describe('hotkey page', () => {
  let settings
  let wrapper

  beforeEach(() => {
    resetBridge()
    document.body.innerHTML = ''
    settings = loadedSettings()
    wrapper = mount(HotkeySetting, {
      attachTo: document.body,
      global: { provide: { settingsForm: settings } },
    })
  })
  afterEach(() => wrapper.unmount())

  const field = (name) => wrapper.find(`input[data-hotkey="${name}"]`)
  const press = async (name, event) => {
    const input = field(name)
    const dom = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...event })
    Object.defineProperty(dom, 'keyCode', { value: event.keyCode })
    input.element.dispatchEvent(dom)
    await flush()
    await flush()
    return dom
  }

  it('shows one row per hotkey section, in order, with its tip', () => {
    const labels = wrapper.findAll('.el-form-item__label').map((l) => l.text())
    expect(labels).toEqual(settings.hotkey.sections.map((s) => s.label + ':'))
    expect(field('runPause').element.value).toBe('Ctrl+Shift+L')
    expect(field('runPause').attributes('placeholder')).toBe('按下快捷键填充内容')
    expect(wrapper.text()).toContain('暂停或恢复鼠标划词翻译')
    expect(wrapper.text()).toContain('使用快捷键事半功倍，但是要避免快捷键冲突')
  })

  // Each case: key presses on one field → stored value, RegisterHotkey calls, toast.
  it.each([
    {
      title: 'a new combination is stored and registered once',
      name: 'showWindow',
      presses: [key(17, { ctrlKey: true }), key(16, { ctrlKey: true, shiftKey: true }), key(89, { ctrlKey: true, shiftKey: true })],
      value: 'Ctrl+Shift+Y',
      calls: [['showWindow', 'Ctrl+Shift+Y']],
      toast: '注册快捷键成功:',
    },
    {
      title: 'the same combination again calls nothing',
      name: 'translate',
      presses: [key(80, { ctrlKey: true, shiftKey: true })],
      value: 'Ctrl+Shift+P',
      calls: [],
      toast: null,
    },
    {
      title: 'a letter without modifier changes nothing',
      name: 'pronounce',
      presses: [key(65)],
      value: 'Ctrl+Shift+K',
      calls: [],
      toast: null,
    },
    {
      title: 'Meta and Alt give Cmd first',
      name: 'pronounce',
      presses: [key(80, { metaKey: true, altKey: true })],
      value: 'Cmd+Alt+P',
      calls: [['pronounce', 'Cmd+Alt+P']],
      toast: '注册快捷键成功:',
    },
    {
      title: 'composition key is ignored',
      name: 'pronounce',
      presses: [key(229, { ctrlKey: true })],
      value: 'Ctrl+Shift+K',
      calls: [],
      toast: null,
    },
  ])('$title', async ({ name, presses, value, calls, toast }) => {
    for (const event of presses) {
      const dom = await press(name, event)
      expect(dom.defaultPrevented).toBe(true)
    }
    expect(settings.hotkey[name]).toBe(value)
    expect(field(name).element.value).toBe(value)
    expect(bridge.RegisterHotkey.mock.calls).toEqual(calls)
    if (toast) expect(document.body.textContent).toContain(toast)
    else expect(document.body.querySelector('.el-message')).toBeNull()
  })

  it('a rejected registration empties the field and names the error', async () => {
    bridge.RegisterHotkey.mockRejectedValueOnce('unable to register global hotkey, status: 0\n')
    await press('translate', key(81, { ctrlKey: true }))
    expect(bridge.RegisterHotkey).toHaveBeenCalledWith('translate', 'Ctrl+Q')
    expect(settings.hotkey.translate).toBe('')
    expect(field('translate').element.value).toBe('')
    expect(document.body.textContent).toContain('注册快捷键失败，error：unable to register global hotkey, status: 0')
    expect(document.body.textContent).not.toContain('注册快捷键成功')
  })

  it('a failure answered after a newer combination leaves the newer one', async () => {
    let rejectFirst
    bridge.RegisterHotkey.mockImplementationOnce(() => new Promise((_, reject) => (rejectFirst = reject)))
    await press('translate', key(81, { ctrlKey: true }))
    await press('translate', key(87, { ctrlKey: true }))
    rejectFirst('busy')
    await flush()
    expect(settings.hotkey.translate).toBe('Ctrl+W')
  })
})
