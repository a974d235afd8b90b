import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { h, KeepAlive, nextTick, reactive } from 'vue'
import { mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter, RouterView } from 'vue-router'
import { bridge, emit, listeners, resetBridge, flush } from './support/bridgeMock'
import { sampleDoc } from './support/doc'

vi.mock('../src/bridge', async () => (await import('./support/bridgeMock')).bridge)
vi.mock('../src/ui/toast', () => ({ showToast: vi.fn() }))

const { showToast } = await import('../src/ui/toast')
const { default: HomeView } = await import('../src/views/home/HomeView.vue')
const { defaultSettings, mergeSettings } = await import('../src/store/settings')

const SettingsStub = { render: () => h('div', { class: 'settings-stub' }) }
const toasts = () => showToast.mock.calls.map(([o]) => o.message)

// keepAlive: the page stays behind the settings, as in the program.
async function mountHome(docOverrides = {}, provided = {}, keepAlive = false) {
  const settingsForm = reactive(defaultSettings())
  mergeSettings(settingsForm, sampleDoc(docOverrides))
  const playSpeech = vi.fn()
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'home', component: HomeView },
      { path: '/setting', redirect: '/setting/common' },
      { path: '/setting/common', component: SettingsStub },
      { path: '/setting/transService', component: SettingsStub },
    ],
  })
  router.push('/')
  await router.isReady()
  const view = keepAlive
    ? () => h(RouterView, null, { default: ({ Component }) => h(KeepAlive, { include: 'HomeView' }, [h(Component)]) })
    : () => h(RouterView)
  const wrapper = mount(
    { render: view },
    {
      attachTo: document.body,
      global: {
        plugins: [router],
        provide: { settingsForm, playSpeech, ...provided },
      },
    },
  )
  await flush()
  return { wrapper, settingsForm, playSpeech, router }
}

const card = (w, name) => w.find(`.card[data-engine="${name}"]`)
const textOf = (w, name) => card(w, name).find('.card-text')
const heightOf = (w, name) => textOf(w, name).element.style.height

describe('translation page', () => {
  let m
  beforeEach(async () => {
    resetBridge()
    showToast.mockClear()
  })
  afterEach(() => m?.wrapper.unmount())

  describe('input keys', () => {
    it.each([
      ['Enter', {}, 'call', 'hello'],
      ['Shift+Enter', { shiftKey: true }, 'call', 'hello'],
      ['Alt+Enter', { altKey: true }, 'call', 'hello'],
      ['Ctrl+Enter', { ctrlKey: true }, 'newline', 'hello\n'],
      ['Meta+Enter', { metaKey: true }, 'newline', 'hello\n'],
    ])('%s', async (_, mods, outcome, text) => {
      m = await mountHome()
      const area = m.wrapper.find('textarea')
      await area.setValue('hello')
      const ev = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true, ...mods })
      area.element.dispatchEvent(ev)
      await nextTick()
      expect(area.element.value).toBe(text)
      if (outcome === 'call') {
        expect(bridge.CallTranslator).toHaveBeenCalledTimes(1)
        expect(bridge.CallTranslator).toHaveBeenCalledWith('all', 'hello')
        expect(ev.defaultPrevented).toBe(true)
      } else {
        expect(bridge.CallTranslator).not.toHaveBeenCalled()
      }
    })

    it('ignores other keys; the greeting and blank text are never sent, nor do they clear the cards', async () => {
      m = await mountHome()
      const area = m.wrapper.find('textarea')
      expect(area.element.value).toBe('Vesk翻译V3~')
      expect(area.attributes('placeholder')).toBe('输入翻译')
      emit('updateTransContent', [{ name: 'google', content: '旧' }])
      await area.trigger('keydown', { key: 'a' })
      for (const text of ['Vesk翻译V3~', '', ' \n\t', '\u3000\u00a0']) {
        await area.setValue(text)
        await area.trigger('keydown', { key: 'Enter' })
        // opening a card asks it about the box's text: nothing to ask
        await card(m.wrapper, 'bing').find('.card-head').trigger('click')
        await card(m.wrapper, 'bing').find('.card-head').trigger('click')
      }
      expect(bridge.CallTranslator).not.toHaveBeenCalled()
      expect(textOf(m.wrapper, 'google').text()).toBe('旧')
      await area.setValue('Vesk翻译V3~ hello')
      await area.trigger('keydown', { key: 'Enter' })
      expect(bridge.CallTranslator).toHaveBeenCalledWith('all', 'Vesk翻译V3~ hello')
    })

    it('the first focus and the show-window hotkey select the whole text, so typing replaces it', async () => {
      m = await mountHome()
      const el = m.wrapper.find('textarea').element
      const selected = () => [el.selectionStart, el.selectionEnd]
      const whole = () => [0, el.value.length]
      // a click: the page focuses the box itself, or the caret would land where the pointer is
      const down = new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true })
      el.dispatchEvent(down)
      expect(down.defaultPrevented).toBe(true)
      expect(document.activeElement).toBe(el)
      expect(selected()).toEqual(whole())
      // later focus and clicks are the browser's own
      el.setSelectionRange(2, 2)
      el.blur()
      el.focus()
      expect(selected()).toEqual([2, 2])
      el.blur()
      const again = new MouseEvent('mousedown', { button: 0, bubbles: true, cancelable: true })
      el.dispatchEvent(again)
      expect(again.defaultPrevented).toBe(false)

      await m.wrapper.find('textarea').setValue('earlier text')
      el.setSelectionRange(5, 5)
      el.blur()
      emit('focusInput')
      expect(document.activeElement).toBe(el)
      expect(selected()).toEqual(whole())
    })
  })

  describe('cards', () => {
    it('shows added and enabled services in list order, hidden ones kept in place', async () => {
      m = await mountHome()
      const names = m.settingsForm.transServices.map((s) => s.name)
      const children = m.wrapper.findAll('.cards .card').map((c) => c.element)
      expect(children.map((c) => c.dataset.engine)).toEqual(names)
      const shown = children.filter((c) => c.style.display !== 'none').map((c) => c.dataset.engine)
      expect(shown).toEqual(['google', 'deepl', 'bing', 'transmart'])
      expect(card(m.wrapper, 'google').find('.card-title').text()).toBe('谷歌翻译')
      expect(card(m.wrapper, 'google').find('.engine-logo').text()).toBe('G')
      expect(card(m.wrapper, 'google').find('.card-head').classes()).toContain('is-open')
      expect(card(m.wrapper, 'bing').find('.card-head').classes()).not.toContain('is-open')
    })

    it('opening a card translates with that engine only; closing calls nothing', async () => {
      m = await mountHome()
      // an answer kept from an earlier text gives way to the new one's wait
      emit('updateTransContent', [{ name: 'bing', content: 'old' }])
      await m.wrapper.find('textarea').setValue('apple')
      await card(m.wrapper, 'bing').find('.card-head').trigger('click')
      expect(m.settingsForm.windowProperty.activeEngines).toEqual(['google', 'deepl', 'bing'])
      expect(bridge.CallTranslator.mock.calls).toEqual([['bing', 'apple']])
      expect(textOf(m.wrapper, 'bing').exists()).toBe(false)
      expect(card(m.wrapper, 'bing').find('.card-loading').exists()).toBe(true)

      await card(m.wrapper, 'google').find('.card-head').trigger('click')
      expect(m.settingsForm.windowProperty.activeEngines).toEqual(['deepl', 'bing'])
      expect(bridge.CallTranslator).toHaveBeenCalledTimes(1)

      // logo and title are drag handles, not toggles
      await card(m.wrapper, 'transmart').find('.card-title').trigger('click')
      await card(m.wrapper, 'transmart').find('.engine-logo').trigger('click')
      expect(m.settingsForm.windowProperty.activeEngines).toEqual(['deepl', 'bing'])
    })

    it('a drag moves the entry within the full list, hidden entries included', async () => {
      m = await mountHome()
      // Shown cards stacked 40 px apart from the top, in list order.
      const shownCards = m.wrapper.findAll('.cards .card').filter((c) => c.element.style.display !== 'none')
      shownCards.forEach((c, i) => {
        c.element.getBoundingClientRect = () => ({ top: i * 40, bottom: i * 40 + 32 })
      })
      const mouse = (type, y, target = document) =>
        target.dispatchEvent(new MouseEvent(type, { clientY: y, button: 0, bubbles: true, cancelable: true }))
      // bing (index 4 of the full list) by its title onto google (index 0)
      mouse('mousedown', 130, card(m.wrapper, 'bing').find('.card-title').element)
      mouse('mousemove', 128)
      await flush()
      expect(m.settingsForm.transServices[0].name).toBe('google') // a twitch is no drag
      mouse('mousemove', 10)
      await flush()
      expect(card(m.wrapper, 'google').classes()).toContain('drop-before')
      expect(card(m.wrapper, 'bing').classes()).toContain('is-dragged')
      expect(m.settingsForm.transServices[0].name).toBe('google') // nothing moves before the release
      mouse('mouseup', 10)
      await flush()
      expect(m.settingsForm.transServices.map((s) => s.name)).toEqual([
        'bing', 'google', 'youdao', 'deepl', 'baidu', 'transmart',
      ])
      const order = m.wrapper.findAll('.cards .card')
        .filter((c) => c.element.style.display !== 'none')
        .map((c) => c.element.dataset.engine)
      expect(order).toEqual(['bing', 'google', 'deepl', 'transmart'])
      expect(m.wrapper.find('.drop-before').exists()).toBe(false)

      // Esc during a drag drops nothing and keeps the window; a click on the title opens nothing.
      mouse('mousedown', 10, card(m.wrapper, 'bing').find('.card-title').element)
      mouse('mousemove', 150)
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
      mouse('mouseup', 150)
      await flush()
      expect(m.settingsForm.transServices[0].name).toBe('bing')
      expect(bridge.WindowHide).not.toHaveBeenCalled()
    })
  })

  describe('results and heights', () => {
    it.each([
      ['300 characters', 'x'.repeat(300), true, '195px'],
      ['3 characters', 'abc', true, '25px'],
      ['30 Chinese characters', '译'.repeat(30), true, '75px'],
      ['adaptation off', 'x'.repeat(300), false, '190px'],
    ])('%s', async (_, content, adapt, height) => {
      m = await mountHome({ common: { autoAdaptation: adapt } })
      // a card not asked yet shows no empty box
      expect(textOf(m.wrapper, 'google').exists()).toBe(false)
      emit('updateTransContent', [{ name: 'google', content }])
      await nextTick()
      expect(textOf(m.wrapper, 'google').text()).toBe(content)
      expect(heightOf(m.wrapper, 'google')).toBe(height)
      expect(textOf(m.wrapper, 'deepl').exists()).toBe(false)
    })

    it('a word shows its meanings by part of speech under its translation, and a new answer replaces them', async () => {
      m = await mountHome({ common: { autoAdaptation: true } })
      const dict = [
        { pos: 'noun', terms: ['苹果', '苹果树'] },
        { pos: 'adjective', terms: ['苹果色的'] },
      ]
      emit('updateTransContent', [{ name: 'google', content: '苹果', dict }])
      await nextTick()
      const rows = textOf(m.wrapper, 'google').findAll('.meaning')
      expect(rows.map((r) => [r.find('.meaning-pos').text(), r.find('.meaning-terms').text()])).toEqual([
        ['n.', '苹果；苹果树'],
        ['adj.', '苹果色的'],
      ])
      // The translation itself stays what is copied, and the area grows by the rows.
      expect(heightOf(m.wrapper, 'google')).toBe(`${37 + 2 * 22 + 5}px`)
      card(m.wrapper, 'google').find('.card-tools').trigger('mouseenter')
      await nextTick()
      await card(m.wrapper, 'google').find('.tool-copy').trigger('click')
      expect(bridge.ClipboardSetText).toHaveBeenCalledWith('苹果')

      emit('updateTransContent', [{ name: 'google', content: 'an apple a day' }])
      await nextTick()
      expect(textOf(m.wrapper, 'google').find('.card-meanings').exists()).toBe(false)
      expect(textOf(m.wrapper, 'google').text()).toBe('an apple a day')
    })

    it('a large model’s card: another prompt from its menu, its thoughts folded away', async () => {
      const actions = [
        { name: '润色', prompt: 'Polish {text}' },
        { name: '总结', prompt: 'Sum up {text}' },
      ]
      m = await mountHome({
        transServices: [
          { name: 'google', label: '谷歌翻译', state: true, check: 'selected', form: {} },
          { name: 'ds', engine: 'openai', label: 'DeepSeek', state: true, check: 'selected', form: {}, actions },
        ],
        windowProperty: { activeEngines: ['google', 'ds'] },
      })
      expect(card(m.wrapper, 'google').find('select.tool-action').exists()).toBe(false)
      const menu = card(m.wrapper, 'ds').find('select.tool-action')
      expect(menu.findAll('option').map((o) => o.text())).toEqual(['翻译', '润色', '总结'])

      await m.wrapper.find('textarea').setValue('good morning')
      await menu.setValue('总结')
      expect(bridge.CallAction).toHaveBeenCalledWith('ds', 'good morning', '总结')
      expect(bridge.CallTranslator).not.toHaveBeenCalled()

      emit('updateTransContent', [{ name: 'ds', content: '早', final: false }])
      emit('updateTransContent', [{ name: 'ds', content: '早上好', thinking: 'The user greets', final: true }])
      await nextTick()
      expect(textOf(m.wrapper, 'ds').text()).toBe('早上好')
      const fold = card(m.wrapper, 'ds').find('details.card-thinking')
      expect(fold.attributes('open')).toBeUndefined()
      expect(fold.find('summary').text()).toBe('思考过程')
      expect(fold.find('pre').text()).toBe('The user greets')

      // A new text is translated again, and the old thoughts go with the old answer.
      await m.wrapper.find('textarea').trigger('keydown', { key: 'Enter' })
      await nextTick()
      expect(bridge.CallTranslator).toHaveBeenCalledWith('all', 'good morning')
      expect(card(m.wrapper, 'ds').find('select.tool-action').element.value).toBe('')
      expect(card(m.wrapper, 'ds').find('details.card-thinking').exists()).toBe(false)
    })

    it('shows a typing indicator while a streamed answer arrives, until its final piece or a new text', async () => {
      m = await mountHome()
      const typingIn = (name) => card(m.wrapper, name).find('.typing-indicator').exists()
      emit('updateTransContent', [{ name: 'google', content: '早', final: false }])
      await nextTick()
      expect(textOf(m.wrapper, 'google').text()).toBe('早')
      expect(typingIn('google')).toBe(true)
      emit('updateTransContent', [{ name: 'google', content: '早上好', final: true }])
      await nextTick()
      expect(textOf(m.wrapper, 'google').text()).toBe('早上好')
      expect(typingIn('google')).toBe(false)

      // A classic engine's one answer never shows it; a new text clears a stopped stream's.
      emit('updateTransContent', [{ name: 'deepl', content: 'x' }])
      emit('updateTransContent', [{ name: 'google', content: '晚', final: false }])
      await nextTick()
      expect(typingIn('deepl')).toBe(false)
      expect(typingIn('google')).toBe(true)
      emit('updateHomeProperty', { inputText: 'next' })
      await nextTick()
      expect(typingIn('google')).toBe(false)

      // A stream that breaks keeps its text in the card, the error after it.
      emit('updateTransContent', [{ name: 'google', content: '半句', final: false }])
      emit('updateTransContent', [{ name: 'google', content: '半句\n\nerror：连接中断', error: true, final: true }])
      await nextTick()
      expect(textOf(m.wrapper, 'google').text()).toBe('半句\n\nerror：连接中断')
      expect(card(m.wrapper, 'google').find('.card-error').exists()).toBe(false)
      expect(typingIn('google')).toBe(false)
      // Failing before any text is an ordinary failure.
      emit('updateTransContent', [{ name: 'google', content: 'error：status 401: bad key', error: true, final: true }])
      await nextTick()
      expect(card(m.wrapper, 'google').find('.card-error').exists()).toBe(true)
    })

    it('keeps results for hidden cards and shows errors like results', async () => {
      m = await mountHome()
      emit('updateTransContent', [{ name: 'bing', content: '错误：超时' }])
      emit('updateTransContent', [{ name: 'baidu', content: '百度结果' }])
      await nextTick()
      expect(textOf(m.wrapper, 'bing').text()).toBe('错误：超时')
      m.settingsForm.transServices.find((s) => s.name === 'baidu').state = true
      await nextTick()
      expect(textOf(m.wrapper, 'baidu').text()).toBe('百度结果')
    })

    it('shows the direction of each result in its header and swaps the pair above the input', async () => {
      m = await mountHome({
        common: {
          srcLang: 'auto',
          tarLang: 'zh',
          secondLang: 'en',
          sourceLanguages: [
            { label: '自动检测', value: 'auto' },
            { label: '英语', value: 'en' },
          ],
          targetLanguages: [
            { label: '中文', value: 'zh' },
            { label: '英语', value: 'en' },
          ],
        },
      })
      emit('updateTransContent', [{ name: 'google', content: '早上好', from: 'en', to: 'zh' }])
      emit('updateTransContent', [{ name: 'deepl', content: 'x' }])
      await nextTick()
      expect(card(m.wrapper, 'google').find('.card-direction').text()).toBe('英语 → 中文')
      expect(card(m.wrapper, 'deepl').find('.card-direction').exists()).toBe(false)
      await m.wrapper.find('.language-bar .swap-button').trigger('click')
      expect([m.settingsForm.common.srcLang, m.settingsForm.common.tarLang]).toEqual(['zh', 'en'])
    })

    it('the resize bar follows the pointer and stops at 20', async () => {
      m = await mountHome({ common: { autoAdaptation: false } })
      emit('updateTransContent', [{ name: 'google', content: 'x' }])
      await nextTick()
      const bar = card(m.wrapper, 'google').find('.resize-bar')
      await bar.trigger('mousedown', { clientY: 100 })
      document.dispatchEvent(new MouseEvent('mousemove', { clientY: 160 }))
      await nextTick()
      expect(heightOf(m.wrapper, 'google')).toBe('250px')
      document.dispatchEvent(new MouseEvent('mousemove', { clientY: -400 }))
      await nextTick()
      expect(heightOf(m.wrapper, 'google')).toBe('20px')
      document.dispatchEvent(new MouseEvent('mouseup'))
      document.dispatchEvent(new MouseEvent('mousemove', { clientY: 300 }))
      await nextTick()
      expect(heightOf(m.wrapper, 'google')).toBe('20px')
    })

    it('the list does not scroll while the pointer is over a card text', async () => {
      m = await mountHome()
      emit('updateTransContent', [{ name: 'google', content: 'x' }])
      await nextTick()
      const list = m.wrapper.find('.cards').element
      await textOf(m.wrapper, 'google').trigger('mouseenter')
      expect(list.style.overflowY).toBe('hidden')
      await textOf(m.wrapper, 'google').trigger('mouseleave')
      expect(list.style.overflowY).toBe('')
    })
  })

  it('card buttons speak, re-translate and copy; ones that cannot act say why', async () => {
    m = await mountHome()
    await m.wrapper.find('textarea').setValue('apple')
    const tools = card(m.wrapper, 'deepl').find('.card-tools')
    const kinds = () => tools.findAll('.tool').map((t) => t.classes().find((c) => c.startsWith('tool-')))
    // Real buttons, always in the Tab order.
    expect(kinds()).toEqual(['tool-speak', 'tool-collect', 'tool-retranslate', 'tool-copy'])
    expect(tools.findAll('button.tool')).toHaveLength(4)
    // nothing to copy or speak yet: the clipboard is left alone
    expect(tools.find('.tool-copy').attributes('data-tip')).toBe('还没有译文，无法复制')
    await tools.find('.tool-copy').trigger('click')
    await tools.find('.tool-speak').trigger('click')
    expect(bridge.ClipboardSetText).not.toHaveBeenCalled()
    expect(m.playSpeech).not.toHaveBeenCalled()
    emit('updateTransContent', [{ name: 'deepl', content: '苹果' }])
    await nextTick()
    expect(tools.findAll('.tool.is-disabled')).toHaveLength(0)
    expect(tools.find('.tool-speak').attributes('data-tip')).toBe('朗读译文')
    await tools.find('.tool-speak').trigger('click')
    expect(m.playSpeech).toHaveBeenCalledWith('苹果', 'deepl')
    await tools.find('.tool-copy').trigger('click')
    await flush()
    expect(bridge.ClipboardSetText).toHaveBeenCalledWith('苹果')
    expect(toasts()).toEqual(['复制成功'])
    await tools.find('.tool-retranslate').trigger('click')
    expect(bridge.CallTranslator).toHaveBeenCalledWith('deepl', 'apple')
    // the card waits for its new answer: the old one is no longer copied
    await tools.find('.tool-copy').trigger('click')
    await flush()
    expect(bridge.ClipboardSetText).toHaveBeenCalledTimes(1)
    // A failed card: speak, star and copy are off with the reason; retranslate works.
    emit('updateTransContent', [{ name: 'deepl', content: '401', error: true }])
    await nextTick()
    expect(tools.findAll('.tool.is-disabled').map((t) => t.attributes('data-tip'))).toEqual([
      '翻译失败，无法朗读', '翻译失败，无法收藏', '翻译失败，无法复制',
    ])
    expect(tools.find('.tool-retranslate').attributes('aria-disabled')).toBeUndefined()
    // none of the buttons, nor a click between them, opens or closes the card
    await tools.find('.tool-group').trigger('click')
    await tools.find('.tool-speak').trigger('keydown', { key: 'Enter' })
    expect(m.settingsForm.windowProperty.activeEngines).toEqual(['google', 'deepl'])
    // the empty rest of the header still folds it
    await tools.trigger('click')
    await flush()
    expect(m.settingsForm.windowProperty.activeEngines).toEqual(['google'])
  })

  it('the star saves the card once, shows filled, and a second click removes it with an undo', async () => {
    m = await mountHome()
    await m.wrapper.find('textarea').setValue('apple')
    bridge.FindStar.mockResolvedValue(0)
    bridge.StarCard.mockResolvedValue(12)
    emit('updateTransContent', [{ name: 'deepl', content: '苹果', from: 'en', to: 'zh', app: 'gedit' }])
    await new Promise((r) => setTimeout(r, 300))
    expect(bridge.FindStar).toHaveBeenCalledWith('apple', '苹果')
    const tools = card(m.wrapper, 'deepl').find('.card-tools')
    expect(tools.find('.star-mark').exists()).toBe(false)
    await tools.find('.tool-collect').trigger('click')
    await flush()
    expect(bridge.StarCard).toHaveBeenCalledTimes(1)
    expect(bridge.StarCard.mock.calls[0][0]).toMatchObject({
      text: 'apple', engine: 'deepl', result: '苹果', direction: 'en→zh', app: 'gedit',
    })
    expect(tools.find('.tool-collect').classes()).toContain('starred')
    expect(tools.find('.star-mark').exists()).toBe(true)

    await tools.find('.tool-collect').trigger('click')
    await flush()
    expect(bridge.UnstarCard).toHaveBeenCalledWith(12)
    expect(tools.find('.tool-collect').classes()).not.toContain('starred')
    // The toast carries an undo link that saves the card again with its time.
    const { action } = showToast.mock.calls.at(-1)[0]
    expect(action.label).toBe('撤销')
    action.onClick()
    await flush()
    expect(bridge.StarCard).toHaveBeenCalledTimes(2)
    expect(bridge.StarCard.mock.calls[1][0].time).toBe(bridge.StarCard.mock.calls[0][0].time)
    expect(tools.find('.tool-collect').classes()).toContain('starred')
  })

  it('a failed or streaming card cannot be starred; a saved one shows filled when it arrives', async () => {
    m = await mountHome()
    bridge.FindStar.mockResolvedValue(3)
    emit('updateTransContent', [
      { name: 'google', content: 'partial', final: false },
      { name: 'deepl', content: '401', error: true },
      { name: 'bing', content: '旧词' },
    ])
    await new Promise((r) => setTimeout(r, 300))
    expect(bridge.FindStar.mock.calls).toEqual([['Vesk翻译V3~', '旧词']])
    expect(card(m.wrapper, 'bing').find('.star-mark').exists()).toBe(true)
    const tools = card(m.wrapper, 'google').find('.card-tools')
    expect(tools.find('.tool-collect').attributes('data-tip')).toBe('译文还在生成，无法收藏')
    await tools.find('.tool-collect').trigger('click')
    await flush()
    expect(bridge.StarCard).not.toHaveBeenCalled()
  })

  it('the word book\'s translate again brings the text back and translates it', async () => {
    m = await mountHome()
    await m.router.push({ path: '/', query: { text: 'again' } })
    await flush()
    expect(m.wrapper.find('textarea').element.value).toBe('again')
    expect(bridge.CallTranslator).toHaveBeenCalledWith('all', 'again')
    expect(m.router.currentRoute.value.fullPath).toBe('/')
  })

  describe('waiting, failures and automatic copy', () => {
    const enter = async (w) => {
      await w.find('textarea').setValue('hello')
      await w.find('textarea').trigger('keydown', { key: 'Enter' })
      await nextTick()
    }
    const loading = (w, name) => card(w, name).find('.card-loading').exists()

    it('cards asked wait with a skeleton until their answer; closed cards show nothing', async () => {
      m = await mountHome()
      await enter(m.wrapper)
      expect(loading(m.wrapper, 'google')).toBe(true)
      expect(loading(m.wrapper, 'deepl')).toBe(true)
      expect(loading(m.wrapper, 'bing')).toBe(false)
      emit('updateTransContent', [{ name: 'google', content: '你好' }])
      await nextTick()
      expect(loading(m.wrapper, 'google')).toBe(false)
      expect(textOf(m.wrapper, 'google').text()).toBe('你好')
      expect(loading(m.wrapper, 'deepl')).toBe(true)
      emit('updateTransContent', [{ name: 'deepl', content: 'error：status 401: bad key', error: true }])
      await nextTick()
      expect(card(m.wrapper, 'deepl').find('.card-error').exists()).toBe(true)
    })

    it('a later round hides every trace of the previous one until the new answers come', async () => {
      m = await mountHome({
        common: {
          sourceLanguages: [{ label: '英语', value: 'en' }],
          targetLanguages: [{ label: '中文', value: 'zh' }],
        },
      })
      bridge.FindStar.mockResolvedValue(3)
      emit('updateTransContent', [
        { name: 'google', content: '苹果', from: 'en', to: 'zh', dict: [{ pos: 'noun', terms: ['苹果'] }] },
        { name: 'deepl', content: 'error：status 401: bad key', error: true },
      ])
      await new Promise((r) => setTimeout(r, 300))
      expect(card(m.wrapper, 'google').find('.star-mark').exists()).toBe(true)
      expect(card(m.wrapper, 'google').find('.card-direction').exists()).toBe(true)

      const cleared = () => {
        for (const name of ['google', 'deepl']) {
          const c = card(m.wrapper, name)
          expect(loading(m.wrapper, name)).toBe(true)
          for (const old of ['.card-text', '.card-error', '.card-meanings', '.star-mark', '.card-direction', '.typing-indicator']) {
            expect(c.find(old).exists(), `${name} ${old}`).toBe(false)
          }
        }
      }
      // typed text and a text the back end puts in the box (hotkey, selection) alike
      await enter(m.wrapper)
      cleared()
      emit('updateTransContent', [{ name: 'google', content: '半', final: false }])
      await nextTick()
      emit('updateHomeProperty', { inputText: 'selected' })
      await nextTick()
      cleared()

      emit('updateTransContent', [{ name: 'deepl', content: '选中' }])
      await nextTick()
      expect(textOf(m.wrapper, 'deepl').text()).toBe('选中')
      expect(loading(m.wrapper, 'google')).toBe(true)
    })

    it('the back end\'s echo of a one-card request leaves the other cards\' answers alone', async () => {
      m = await mountHome()
      // The back end puts every text it translates into the box, the page's own ones too.
      bridge.CallTranslator.mockImplementation((_, text) => {
        emit('updateHomeProperty', { inputText: text })
        return Promise.resolve(null)
      })
      emit('updateTransContent', [{ name: 'google', content: 'G' }, { name: 'deepl', content: 'D' }])
      await m.wrapper.find('textarea').setValue('apple')
      const tools = card(m.wrapper, 'deepl').find('.card-tools')
      await tools.trigger('mouseenter')
      await tools.find('.tool-retranslate').trigger('click')
      await flush()
      expect(bridge.CallTranslator.mock.calls).toEqual([['deepl', 'apple']])
      expect(loading(m.wrapper, 'deepl')).toBe(true)
      expect(textOf(m.wrapper, 'google').text()).toBe('G')

      // the same text from a hotkey afterwards is a round of its own
      emit('updateHomeProperty', { inputText: 'apple' })
      await nextTick()
      expect(loading(m.wrapper, 'google')).toBe(true)
    })

    it('a failure shows one short line, the technical text behind 详情, and a missing key leads to its form', async () => {
      m = await mountHome({
        windowProperty: { activeEngines: ['google', 'baidu'] },
        transServices: sampleDoc().transServices.map((s) =>
          s.name === 'baidu'
            ? { ...s, state: true, form: { id: '', key: '' },
                sections: { form: [{ label: 'APP ID', value: 'id' }, { label: '密钥', value: 'key' }] } }
            : s,
        ),
      })
      const raw = 'Post "http://127.0.0.1:1/api": Failed to connect to 127.0.0.1 port 1'
      emit('updateTransContent', [{ name: 'google', content: raw, error: true, kind: 'network' }])
      emit('updateTransContent', [{ name: 'baidu', content: raw, error: true, kind: 'network' }])
      await nextTick()
      const google = card(m.wrapper, 'google')
      expect(google.find('.error-summary').text()).toBe('网络连接失败')
      expect(google.find('.error-link').exists()).toBe(false)
      expect(google.text()).not.toContain('127.0.0.1')
      await google.find('.error-toggle').trigger('click')
      expect(google.find('.error-detail').text()).toBe(raw)

      const baidu = card(m.wrapper, 'baidu')
      expect(baidu.find('.error-summary').text()).toBe('未填写百度翻译的 APP ID 和密钥')
      expect(baidu.find('.error-link').text()).toBe('去设置')
      await baidu.find('.error-link').trigger('click')
      await flush()
      expect(m.router.currentRoute.value.fullPath).toBe('/setting/transService?service=baidu')
      // an error is never copied
      expect(bridge.ClipboardSetText).not.toHaveBeenCalled()
    })

    it.each([
      ['the first answer to arrive is copied once per round', true, [
        [{ name: 'deepl', content: 'D' }],
        [{ name: 'google', content: 'G' }],
      ], ['D']],
      ['answers arriving together go in card order; failures never count', true, [
        [{ name: 'deepl', content: 'boom', error: true }],
        [{ name: 'deepl', content: 'D' }, { name: 'google', content: 'G' }],
      ], ['G']],
      ['a streamed answer is copied whole, not its first pieces', true, [
        [{ name: 'google', content: 'G', final: false }],
        [{ name: 'google', content: 'Go', final: false }],
        [{ name: 'google', content: 'Good', final: true }],
      ], ['Good']],
      ['off: nothing is copied', false, [[{ name: 'google', content: 'G' }]], []],
    ])('automatic copy: %s', async (_, on, deliveries, copied) => {
      m = await mountHome({ common: { autoCopy: on } })
      await enter(m.wrapper)
      for (const entries of deliveries) emit('updateTransContent', entries)
      await flush()
      expect(bridge.ClipboardSetText.mock.calls.map(([t]) => t)).toEqual(copied)
    })
  })

  it('keys: Esc hides the window, Ctrl+, opens the settings, Ctrl+A selects only inside a text field', async () => {
    m = await mountHome()
    const press = (target, key) => {
      const ev = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true })
      target.dispatchEvent(ev)
      return ev
    }
    expect(press(document.body, 'a').defaultPrevented).toBe(true)
    expect(press(m.wrapper.find('textarea').element, 'a').defaultPrevented).toBe(false)
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    expect(bridge.WindowHide).toHaveBeenCalledTimes(1)
    press(document.body, ',')
    await flush()
    expect(m.router.currentRoute.value.fullPath).toBe('/setting/common')
  })

  describe('rounds', () => {
    // The back end as it behaves: it echoes a text into the box, answers the call
    // with the text's round (growing), and later delivers the answers with it.
    let round
    const backEnd = () => {
      round = 0
      bridge.CallTranslator.mockImplementation((_, text) => {
        emit('updateHomeProperty', { inputText: text })
        return Promise.resolve(++round)
      })
    }
    const send = async (text) => {
      await m.wrapper.find('textarea').setValue(text)
      await m.wrapper.find('textarea').trigger('keydown', { key: 'Enter' })
      await flush()
    }
    const answer = async (r, content) => {
      emit('updateTransContent', [{ name: 'google', content, round: r, from: 'en', to: 'zh' }])
      await flush()
    }

    it.each([
      ['an older text\'s slow answer after the newer one\'s', async () => {
        await send('first')
        await send('second')
        await answer(2, 'B')
        await answer(1, 'A')
      }, 'B', 'second'],
      ['an older answer before the newer one\'s', async () => {
        await send('first')
        await send('second')
        await answer(1, 'A')
        expect(card(m.wrapper, 'google').find('.card-loading').exists()).toBe(true)
        await answer(2, 'B')
      }, 'B', 'second'],
      ['the page\'s answer after a hotkey\'s text', async () => {
        await send('typed')
        emit('updateHomeProperty', { inputText: 'captured' })
        await answer(2, 'C')
        await answer(1, 'A')
      }, 'C', 'captured'],
      ['an answer before the call has told the page its round', async () => {
        await m.wrapper.find('textarea').setValue('quick')
        bridge.CallTranslator.mockImplementation(() => new Promise(() => {}))
        await m.wrapper.find('textarea').trigger('keydown', { key: 'Enter' })
        await answer(1, 'Q')
      }, 'Q', 'quick'],
    ])('a card shows its newest round only: %s', async (_, deliver, shown, starredText) => {
      m = await mountHome()
      backEnd()
      bridge.FindStar.mockResolvedValue(0)
      bridge.StarCard.mockResolvedValue(5)
      await deliver()
      expect(textOf(m.wrapper, 'google').text()).toBe(shown)
      // the star saves the text the card answers, whatever the box says now
      await m.wrapper.find('textarea').setValue('edited since')
      await new Promise((r) => setTimeout(r, 300))
      const tools = card(m.wrapper, 'google').find('.card-tools')
      await tools.trigger('mouseenter')
      await tools.find('.tool-collect').trigger('click')
      await flush()
      expect(bridge.StarCard.mock.calls.map(([c]) => [c.text, c.result])).toEqual([[starredText, shown]])
    })

    it('new languages or ⇄ ask the open cards again once the edit is saved, not before a first round', async () => {
      let save = Promise.resolve()
      m = await mountHome({}, { settingsSaved: () => save })
      backEnd()
      m.settingsForm.common.tarLang = 'en'
      await flush()
      expect(bridge.CallTranslator).not.toHaveBeenCalled()

      await send('hello')
      emit('updateTransContent', [{ name: 'google', content: '你好', round: 1 }])
      let saved
      save = new Promise((r) => (saved = r))
      m.settingsForm.common.tarLang = 'ja'
      await flush()
      expect(bridge.CallTranslator).toHaveBeenCalledTimes(1)
      saved()
      await flush()
      expect(bridge.CallTranslator.mock.calls).toEqual([['all', 'hello'], ['all', 'hello']])
      expect(card(m.wrapper, 'google').find('.card-loading').exists()).toBe(true)

      save = Promise.resolve()
      await m.wrapper.find('.swap-button').trigger('click')
      await flush()
      expect(bridge.CallTranslator).toHaveBeenCalledTimes(3)
    })

    it('a service switched on opens its card and is asked about the text shown', async () => {
      m = await mountHome()
      backEnd()
      const baidu = m.settingsForm.transServices.find((s) => s.name === 'baidu')
      baidu.state = true
      await flush()
      expect(m.settingsForm.windowProperty.activeEngines).toEqual(['google', 'deepl', 'baidu'])
      expect(bridge.CallTranslator).not.toHaveBeenCalled()

      await send('hello')
      baidu.state = false
      await flush()
      baidu.state = true
      await flush()
      expect(bridge.CallTranslator.mock.calls).toEqual([['all', 'hello'], ['baidu', 'hello']])
      expect(card(m.wrapper, 'baidu').find('.card-head').classes()).toContain('is-open')
    })
  })

  describe('events', () => {
    it('updateHomeProperty fills the input and writes window properties without calling the back end', async () => {
      m = await mountHome()
      emit('updateHomeProperty', { inputText: 'captured' })
      emit('updateHomeProperty', { listenState: true })
      await flush()
      expect(m.wrapper.find('textarea').element.value).toBe('captured')
      expect(m.settingsForm.windowProperty.listenState).toBe(true)
      expect(m.wrapper.find('.listen-switch').classes()).toContain('is-checked')
      expect(toasts()).toEqual(['已开启划词'])
      expect(bridge.SwitchListenState).not.toHaveBeenCalled()
    })

    it('a screenshot text fills the box without a round, its notice is one line until the next round', async () => {
      m = await mountHome()
      emit('ocrNotice', '未识别到文字')
      await flush()
      expect(m.wrapper.find('.cards-notice').text()).toBe('未识别到文字')
      expect(m.wrapper.findAll('.card-loading')).toHaveLength(0)

      emit('ocrText', '识别出的文字')
      await flush()
      expect(m.wrapper.find('textarea').element.value).toBe('识别出的文字')
      expect(m.wrapper.find('.cards-notice').exists()).toBe(false)
      expect(m.wrapper.findAll('.card-loading')).toHaveLength(0)
      expect(bridge.CallTranslator).not.toHaveBeenCalled()

      emit('ocrNotice', '截图失败：无法读取屏幕')
      await flush()
      expect(m.wrapper.find('.cards-notice').text()).toBe('截图失败：无法读取屏幕')
      emit('updateHomeProperty', { inputText: 'next' })
      await flush()
      expect(m.wrapper.find('.cards-notice').exists()).toBe(false)
    })

    it('a screenshot text for the box clears the last round\'s cards', async () => {
      m = await mountHome()
      emit('updateTransContent', [{ name: 'google', content: 'old' }, { name: 'deepl', content: '401', error: true }])
      await nextTick()
      emit('ocrText', '新的文字')
      await flush()
      expect(m.wrapper.findAll('.card-text, .card-error, .card-loading')).toHaveLength(0)
    })

    it('pronounce plays the pushed text under its own id', async () => {
      m = await mountHome()
      emit('pronounce', 'read me')
      expect(m.playSpeech).toHaveBeenCalledWith('read me', 'pronounce')
    })

    it('subscriptions live exactly as long as the page', async () => {
      m = await mountHome()
      expect([...listeners.keys()].sort()).toEqual([
        'focusInput',
        'hotkeyStatus',
        'ocrNotice',
        'ocrText',
        'openSetting',
        'pronounce',
        'releaseView',
        'updateHomeProperty',
        'updateTransContent',
      ])
      await m.router.push('/setting')
      expect(bridge.EventsOff).toHaveBeenCalledWith(
        'updateTransContent',
        'updateHomeProperty',
        'pronounce',
        'openSetting',
        'ocrText',
        'ocrNotice',
        'focusInput',
        'releaseView',
      )
      expect([...listeners.values()].filter((set) => set.size)).toEqual([])
    })

    it('bindings another program holds are told once a run, on the line above the cards', async () => {
      m = await mountHome()
      expect(bridge.HotkeyStatus).toHaveBeenCalled()
      emit('hotkeyStatus', {})
      await flush()
      expect(m.wrapper.find('.cards-notice').exists()).toBe(false)
      emit('hotkeyStatus', {
        translate: { keys: 'Ctrl+Shift+P', reason: 'busy' },
        screen: { keys: 'Alt+Q', reason: 'same:translate' },
      })
      await flush()
      expect(m.wrapper.find('.cards-notice').text()).toBe('快捷键 Ctrl+Shift+P 被其他程序占用；快捷键 Alt+Q 与「translate」重复')
      emit('updateHomeProperty', { inputText: 'next' })
      emit('hotkeyStatus', { translate: { keys: 'Ctrl+Shift+P', reason: 'busy' } })
      await flush()
      expect(m.wrapper.find('.cards-notice').exists()).toBe(false)
    })
  })

  describe('first start and reading', () => {
    it('one line under the box names the main hotkeys and the listen switch until closed', async () => {
      m = await mountHome({ common: { introDismissed: false } })
      m.settingsForm.hotkey.translate = 'Ctrl+Shift+P'
      m.settingsForm.hotkey.runPause = ''
      await nextTick()
      const line = m.wrapper.find('.intro-line')
      expect(line.text()).toContain('Ctrl+Shift+P 翻译选中文字')
      expect(line.text()).not.toContain('开关划词')
      expect(line.text()).toContain('划词开关打开时，在任何程序里选中文字即自动翻译')
      await line.find('.intro-close').trigger('click')
      expect(m.settingsForm.common.introDismissed).toBe(true)
      expect(m.wrapper.find('.intro-line').exists()).toBe(false)
      expect(document.activeElement).toBe(m.wrapper.find('textarea').element)
    })

    it.each([
      ['a sentence', 'Hello (world).', false],
      ['a call', 'print(x)', true],
      ['a block', 'if (a) {\n  b();\n}', true],
      ['a shell line', '$ ls -la', true],
      ['Chinese prose', '你好，世界。', false],
    ])('%s: monospace %s; text runs in its own direction', async (_, text, code) => {
      m = await mountHome()
      emit('updateTransContent', [{ name: 'google', content: text }])
      await nextTick()
      const el = textOf(m.wrapper, 'google')
      expect(el.attributes('dir')).toBe('auto')
      expect(el.classes().includes('is-code')).toBe(code)
      expect(m.wrapper.find('textarea').attributes('dir')).toBe('auto')
    })
  })

  describe('header', () => {
    it('pin button twice: on top then not, with both toasts', async () => {
      m = await mountHome()
      const pin = m.wrapper.find('.pin-button')
      await pin.trigger('click')
      await flush()
      expect(m.settingsForm.windowProperty.pinState).toBe(true)
      expect(pin.classes()).toContain('pinned')
      await pin.trigger('click')
      await flush()
      expect(bridge.WindowSetAlwaysOnTop.mock.calls.map((c) => c[0])).toEqual([true, true, false, false])
      expect(toasts()).toEqual(['已开启置顶', '已取消置顶'])
    })

    it('a desktop that cannot keep the window on top says why instead', async () => {
      m = await mountHome()
      bridge.WindowSetAlwaysOnTop.mockRejectedValue('此桌面（Wayland）不允许程序自行置顶窗口')
      await m.wrapper.find('.pin-button').trigger('click')
      await flush()
      expect(toasts()).toEqual(['此桌面（Wayland）不允许程序自行置顶窗口'])
    })

    it('the listen switch tells the back end when the user flips it', async () => {
      m = await mountHome()
      await m.wrapper.find('.listen-switch').trigger('click')
      await flush()
      expect(m.settingsForm.windowProperty.listenState).toBe(true)
      expect(bridge.SwitchListenState).toHaveBeenCalledWith(true)
      expect(toasts()).toEqual(['已开启划词'])
      expect(m.wrapper.find('.listen-switch').text()).toBe('开')
      expect(m.wrapper.find('.listen-switch').attributes('data-tip')).toContain('选中文字即自动翻译')
    })

    it('the header buttons keep the keyboard focus in the input box', async () => {
      m = await mountHome()
      for (const sel of ['.pin-button', '.quick-button']) {
        const ev = new MouseEvent('mousedown', { cancelable: true, bubbles: true })
        m.wrapper.find(sel).element.dispatchEvent(ev)
        expect(ev.defaultPrevented).toBe(true)
      }
    })

    it('opening the settings holds the translator geometry first, then resizes, centres and turns listening off', async () => {
      m = await mountHome({ windowProperty: { listenState: true } })
      bridge.HoldWindowState.mockResolvedValueOnce({ width: 333, height: 655, x: 40, y: 50 })
      const settingsForm = m.settingsForm
      await m.wrapper.findAll('.header-button')[0].trigger('click')
      await flush()
      expect(bridge.HoldWindowState).toHaveBeenCalledWith(true)
      expect(bridge.WindowSetSize).toHaveBeenCalledWith(850, 580)
      expect(bridge.HoldWindowState.mock.invocationCallOrder[0]).toBeLessThan(
        bridge.WindowSetSize.mock.invocationCallOrder[0],
      )
      expect(bridge.WindowCenter).toHaveBeenCalledTimes(1)
      expect(settingsForm.windowProperty.size).toEqual({ width: 333, height: 655 })
      expect(settingsForm.windowProperty.position).toEqual({ x: 40, y: 50 })
      expect(m.router.currentRoute.value.fullPath).toBe('/setting/common')
      expect(settingsForm.windowProperty.listenState).toBe(false)
      expect(bridge.SwitchListenState).not.toHaveBeenCalled()
    })

    it('the tray menu\'s settings item opens the settings as the header button does', async () => {
      m = await mountHome({ windowProperty: { listenState: true } })
      bridge.HoldWindowState.mockResolvedValueOnce({ width: 333, height: 655, x: 40, y: 50 })
      emit('openSetting')
      await flush()
      expect(bridge.HoldWindowState).toHaveBeenCalledWith(true)
      expect(bridge.WindowSetSize).toHaveBeenCalledWith(850, 580)
      expect(m.router.currentRoute.value.fullPath).toBe('/setting/common')
      expect(m.settingsForm.windowProperty.listenState).toBe(false)
    })

    it('a failed hold still opens the settings at their size', async () => {
      m = await mountHome()
      bridge.HoldWindowState.mockRejectedValueOnce('bridge unavailable')
      await m.wrapper.findAll('.header-button')[0].trigger('click')
      await flush()
      expect(bridge.WindowSetSize).toHaveBeenCalledWith(850, 580)
      expect(m.settingsForm.windowProperty.size).toEqual({ width: 300, height: 620 })
    })

    it('quick settings edit the settings object directly', async () => {
      m = await mountHome()
      await m.wrapper.find('.quick-button').trigger('click')
      // The dialog's script loads on this first opening.
      await vi.waitFor(() => expect(document.querySelector('.quick-settings')).not.toBeNull(), { timeout: 20000 })
      await flush()
      const dialog = document.querySelector('.quick-settings')
      expect(dialog.textContent).toContain('快捷设置')
      expect(dialog.textContent).toContain('Tips: 设置后自动保存，可随时修改，实时更新')
      const boxes = [...dialog.querySelectorAll('.el-checkbox')]
      expect(boxes.map((b) => b.textContent.trim())).toEqual(['自动朗读原文', '自动复制译文', '自动开闭划词'])
      boxes[0].querySelector('input').click()
      await flush()
      expect(m.settingsForm.common.autoPronounce).toBe(true)
    })
  })

  describe('a released view', () => {
    it('lets the view go with the box text on the translation page, keeps it on a settings page', async () => {
      m = await mountHome({}, {}, true)
      await m.wrapper.find('textarea').setValue('typed, not sent')
      emit('releaseView')
      expect(bridge.WindowRelease).toHaveBeenLastCalledWith(true, { inputText: 'typed, not sent' })

      await m.router.push('/setting/common')
      emit('releaseView')
      expect(bridge.WindowRelease).toHaveBeenLastCalledWith(false, {})
    })

    it('takes the box text back after the replayed round', async () => {
      let settle
      const restore = { done: new Promise((r) => (settle = r)), ask: vi.fn() }
      m = await mountHome({}, { restore })
      expect(restore.ask).toHaveBeenCalledTimes(1)
      emit('updateHomeProperty', { inputText: 'apple' })
      emit('updateTransContent', [{ name: 'google', content: '苹果', round: 3 }])
      settle({ replaced: true, state: { inputText: 'apple pie' } })
      await flush()
      expect(m.wrapper.find('textarea').element.value).toBe('apple pie')
      expect(textOf(m.wrapper, 'google').text()).toContain('苹果')
    })
  })
})
