import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { captureHotkey, hotkeyFailureReason } from '../../src/components/setting/hotkeyCapture.js'
import { bridge, emit, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

const NEEDS_MODIFIER = '请同时按下 Ctrl、Alt 或 Shift（F1–F24 可单独使用）'
const NO_SUPER = '不支持 Win/Super 键，请改用 Ctrl、Alt 或 Shift'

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
    ['three modifiers in fixed order', key(75, { altKey: true, shiftKey: true, ctrlKey: true }), 'Ctrl+Shift+Alt+K'],
    ['a function key alone', key(116), 'F5'],
    ['F24 alone', key(135), 'F24'],
    ['digit key', key(55, { ctrlKey: true }), 'Ctrl+7'],
    ['F1 by its name, not the letter of its code', key(112, { ctrlKey: true }), 'Ctrl+F1'],
    ['F24', key(135, { altKey: true }), 'Alt+F24'],
    ['left arrow, not "%"', key(37, { ctrlKey: true }), 'Ctrl+Left_Arrow'],
    ['down arrow', key(40, { shiftKey: true, altKey: true }), 'Shift+Alt+Down_Arrow'],
    ['page up and down', key(33, { ctrlKey: true }), 'Ctrl+Page_Up'],
    ['page down', key(34, { ctrlKey: true }), 'Ctrl+Page_Down'],
    ['home', key(36, { ctrlKey: true }), 'Ctrl+Home'],
    ['end', key(35, { ctrlKey: true }), 'Ctrl+End'],
    ['insert', key(45, { ctrlKey: true }), 'Ctrl+Ins'],
    ['delete', key(46, { ctrlKey: true }), 'Ctrl+Del'],
    ['space', key(32, { ctrlKey: true }), 'Ctrl+Spacebar'],
    ['enter', key(13, { ctrlKey: true }), 'Ctrl+Enter'],
    ['tab', key(9, { altKey: true }), 'Alt+Tab'],
    ['numpad 0', key(96, { ctrlKey: true }), 'Ctrl+Numpad_0'],
  ])('%s', (_, event, combo) => {
    expect(captureHotkey(event)).toEqual({ combo })
  })

  it.each([
    ['input-method composition', key(229, { ctrlKey: true })],
    ['Ctrl pressed on its own', key(17, { ctrlKey: true })],
    ['Shift pressed while Ctrl is held', key(16, { ctrlKey: true, shiftKey: true })],
    ['Meta pressed on its own', key(91, { metaKey: true })],
    ['Alt pressed on its own', key(18, { altKey: true })],
    ['event without key code', key(0, { ctrlKey: true })],
    ['Tab alone, which moves the focus on', key(9)],
  ])('%s is no combination yet', (_, event) => {
    expect(captureHotkey(event)).toBeNull()
  })

  // The hotkey module binds Ctrl, Alt and Shift only: it would take Win/Super
  // ("Cmd") for Ctrl and bind another combination than the one pressed.
  it.each([
    ['letter without modifier', key(80), NEEDS_MODIFIER],
    ['arrow without modifier', key(37), NEEDS_MODIFIER],
    ['Esc without modifier', key(27), NEEDS_MODIFIER],
    ['Super with a letter', key(80, { metaKey: true, shiftKey: true }), NO_SUPER],
    ['Super with a function key', key(112, { metaKey: true }), NO_SUPER],
  ])('%s is refused with a reason', (_, event, hint) => {
    expect(captureHotkey(event)).toEqual({ hint })
  })

  it.each([
    ['semicolon', key(186, { ctrlKey: true, key: ';' }), ';'],
    ['numpad 1', key(97, { ctrlKey: true, key: '1' }), '1'],
    ['F25 without a key name', key(136, { ctrlKey: true }), '#136'],
  ])('a key outside the table is refused: %s', (_, event, refused) => {
    expect(captureHotkey(event)).toEqual({ refused })
  })
})

describe('hotkeyFailureReason', () => {
  it.each([
    ['unable to register global hotkey, status: 0\n', '该组合键已被其他程序占用或系统不允许'],
    ['hotkey thread has stopped', '快捷键服务未运行'],
    ['bridge unavailable', 'bridge unavailable'],
    ['something, status: 3', 'something'],
    ['', '未知原因'],
  ])('%j', (err, reason) => {
    expect(hotkeyFailureReason(err)).toBe(reason)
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
      toast: '快捷键已更新',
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
      title: 'a function key alone is registered',
      name: 'pronounce',
      presses: [key(118)],
      value: 'F7',
      calls: [['pronounce', 'F7']],
      toast: '快捷键已更新',
    },
    {
      title: 'a letter alone is refused with the way to fix it',
      name: 'pronounce',
      presses: [key(65)],
      value: 'Ctrl+Shift+K',
      calls: [],
      toast: NEEDS_MODIFIER,
    },
    {
      title: 'Super is refused at once, nothing registered',
      name: 'pronounce',
      presses: [key(91, { metaKey: true }), key(80, { metaKey: true, altKey: true })],
      value: 'Ctrl+Shift+K',
      calls: [],
      toast: NO_SUPER,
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

  it('typing, pasting or composing in the field changes nothing; Tab moves on', async () => {
    const input = field('translate')
    expect(input.attributes('readonly')).toBeDefined()
    await input.setValue('Ctrl+Q')
    input.element.dispatchEvent(new Event('compositionend', { bubbles: true }))
    await flush()
    expect(settings.hotkey.translate).toBe('Ctrl+Shift+P')
    expect(input.element.value).toBe('Ctrl+Shift+P')
    expect(bridge.RegisterHotkey).not.toHaveBeenCalled()

    const tab = await press('translate', key(9, { key: 'Tab' }))
    expect(tab.defaultPrevented).toBe(false)
    expect(document.body.querySelector('.el-message')).toBeNull()
  })

  it('a rejected registration puts the previous combination back and says why in one line', async () => {
    bridge.RegisterHotkey.mockRejectedValueOnce('unable to register global hotkey, status: 0\n')
    await press('translate', key(81, { ctrlKey: true }))
    expect(bridge.RegisterHotkey).toHaveBeenCalledWith('translate', 'Ctrl+Q')
    expect(settings.hotkey.translate).toBe('Ctrl+Shift+P')
    expect(field('translate').element.value).toBe('Ctrl+Shift+P')
    expect(document.body.textContent).toContain('快捷键注册失败：该组合键已被其他程序占用或系统不允许')
    expect(document.body.textContent).not.toMatch(/status|快捷键已更新/)
  })

  it('a key the module cannot bind is refused at once, nothing registered', async () => {
    await press('translate', key(186, { ctrlKey: true, key: ';' }))
    expect(bridge.RegisterHotkey).not.toHaveBeenCalled()
    expect(settings.hotkey.translate).toBe('Ctrl+Shift+P')
    expect(document.body.textContent).toContain('不支持的按键：;')
  })

  it('× clears a binding by registering the empty string; a failed release keeps it', async () => {
    await wrapper.find('[data-clear="translate"]').trigger('click')
    await flush()
    expect(bridge.RegisterHotkey.mock.calls).toEqual([['translate', '']])
    expect(settings.hotkey.translate).toBe('')
    expect(wrapper.find('[data-clear="translate"]').exists()).toBe(false)

    bridge.RegisterHotkey.mockRejectedValueOnce('unable to unregister global hotkey, status: 0\n')
    await wrapper.find('[data-clear="pronounce"]').trigger('click')
    await flush()
    expect(settings.hotkey.pronounce).toBe('Ctrl+Shift+K')
    expect(document.body.textContent).toContain('快捷键注册失败：无法释放原来的组合键')
  })

  it('a combination another row has is reported on the row, not registered', async () => {
    await press('showWindow', key(80, { ctrlKey: true, shiftKey: true }))
    expect(bridge.RegisterHotkey).not.toHaveBeenCalled()
    expect(settings.hotkey.showWindow).toBe('Ctrl+Shift+O')
    expect(wrapper.find('[data-note="showWindow"]').text()).toBe('Ctrl+Shift+P 已用于「划词翻译」，请换一个组合')
    await press('showWindow', key(89, { ctrlKey: true, shiftKey: true }))
    expect(bridge.RegisterHotkey.mock.calls).toEqual([['showWindow', 'Ctrl+Shift+Y']])
    expect(wrapper.find('[data-note="showWindow"]').exists()).toBe(false)
  })

  it('global hotkeys rest while a row records and come back when it is left', async () => {
    const input = field('screen').element
    input.focus()
    await flush()
    expect(bridge.SuspendHotkeys.mock.calls).toEqual([[true]])
    expect(field('screen').attributes('placeholder')).toBe('请按下组合键…')
    // Another program took Ctrl+Shift+P meanwhile: resuming reports it on its row.
    bridge.SuspendHotkeys.mockResolvedValueOnce({ translate: { keys: 'Ctrl+Shift+P', reason: 'busy' } })
    input.blur()
    await flush()
    await flush()
    expect(bridge.SuspendHotkeys.mock.calls).toEqual([[true], [false]])
    expect(wrapper.find('[data-note="translate"]').text()).toBe('被其他程序占用')
  })

  it.each([
    ['busy', '被其他程序占用'],
    ['same:ocr', '与「文字识别」重复'],
    ['unknown', '不支持的按键'],
  ])('a binding the back end reports as %s says so on its row until it is bound', async (reason, text) => {
    emit('hotkeyStatus', { pronounce: { keys: 'Ctrl+Shift+K', reason } })
    await flush()
    expect(wrapper.find('[data-note="pronounce"]').text()).toBe(text)
    expect(wrapper.find('[data-hotkey="pronounce"]').element.closest('.hotkey-input').classList).toContain('failed')
    await press('pronounce', key(75, { ctrlKey: true, altKey: true }))
    expect(wrapper.find('[data-note="pronounce"]').exists()).toBe(false)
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

// What the page says about a desktop that binds hotkeys itself or not at all.
describe('HotkeySetting on a Wayland desktop', () => {
  const support = (hotkeys) => ({
    session: 'wayland',
    command: 'vesk-translator --selection',
    hotkeys: { granted: [], error: '', ...hotkeys },
  })
  const mountWith = async (answer) => {
    resetBridge()
    document.body.innerHTML = ''
    if (answer instanceof Error) bridge.DesktopSupport.mockRejectedValueOnce(answer.message)
    else bridge.DesktopSupport.mockResolvedValueOnce(answer)
    const wrapper = mount(HotkeySetting, {
      attachTo: document.body,
      global: { provide: { settingsForm: loadedSettings() } },
    })
    await flush()
    await flush()
    return wrapper
  }

  it.each([
    ['our own key grabs', { session: 'x11', hotkeys: { mode: 'keys', granted: [] } }, null],
    ['an older back end without the method', new Error('no such method'), null],
    ['no portal: the command to bind', support({ mode: 'command' }), 'command'],
    ['the portal', support({ mode: 'portal' }), 'portal'],
  ])('%s', async (_, answer, note) => {
    const wrapper = await mountWith(answer)
    const shown = wrapper.find('[data-desktop]')
    if (!note) expect(shown.exists()).toBe(false)
    else expect(shown.attributes('data-desktop')).toBe(note)
    // The rows stay: on Wayland they still serve X programs or show what was proposed.
    expect(wrapper.find('input[data-hotkey="translate"]').exists()).toBe(true)
    wrapper.unmount()
  })

  it('shows the command and copies it', async () => {
    const wrapper = await mountWith(support({ mode: 'command' }))
    expect(wrapper.find('[data-command]').text()).toBe('vesk-translator --selection')
    await wrapper.find('[data-copy-command]').trigger('click')
    await flush()
    expect(bridge.ClipboardSetText.mock.calls).toEqual([['vesk-translator --selection']])
    expect(document.body.textContent).toContain('命令已复制')
    wrapper.unmount()
  })

  it('lists what the desktop granted, and a refusal', async () => {
    const wrapper = await mountWith(
      support({
        mode: 'portal',
        granted: [{ name: 'translate', description: '划词翻译', trigger: 'Press CTRL+SHIFT+p' }],
        error: 'cancelled',
      }),
    )
    expect(wrapper.find('[data-granted="translate"]').text()).toBe('划词翻译：Press CTRL+SHIFT+p')
    expect(wrapper.find('[data-desktop="portal"]').text()).toContain('桌面未批准快捷键：cancelled')
    // Refused, the user still has a way: the command for the desktop's own settings.
    expect(wrapper.find('[data-command]').text()).toBe('vesk-translator --selection')
    expect(wrapper.find('[data-configure]').exists()).toBe(false)
    wrapper.unmount()
  })

  it("opens the desktop's own dialog, or says why it cannot", async () => {
    const wrapper = await mountWith(support({ mode: 'portal', configurable: true }))
    await wrapper.find('[data-configure]').trigger('click')
    await flush()
    expect(bridge.ConfigureDesktopShortcuts).toHaveBeenCalledTimes(1)
    expect(document.body.querySelector('.el-message')).toBeNull()
    bridge.ConfigureDesktopShortcuts.mockRejectedValueOnce('桌面没有打开快捷键设置：denied')
    await wrapper.find('[data-configure]').trigger('click')
    await flush()
    expect(document.body.textContent).toContain('桌面没有打开快捷键设置：denied')
    wrapper.unmount()
  })
})
