// Fast typing into a service's form after a translation round, the way a user
// comes from a failed card's "去设置": the translation page stays alive behind
// the settings, every key press saves the whole document, and the back end's
// copy of it may come back while the user is still typing.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { h, KeepAlive, nextTick } from 'vue'
import { RouterView, createMemoryHistory, createRouter } from 'vue-router'
import { bridge, emit, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

vi.setConfig({ testTimeout: 60000 })
vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)
vi.mock('../../src/ui/toast.js', () => ({ showToast: vi.fn() }))

const HomeView = (await import('../../src/views/home/HomeView.vue')).default
const TransService = (await import('../../src/views/setting/TransService.vue')).default
const { createSettingsStore, mergeSettings, SETTINGS_KEY } = await import('../../src/store/settings.js')

async function mountProgram() {
  const doc = JSON.parse(JSON.stringify(loadedSettings()))
  doc.windowProperty.activeEngines = ['baidu']
  bridge.GetSettings.mockResolvedValue(doc)
  const { settingsForm, ready } = createSettingsStore()
  await ready
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', name: 'home', component: HomeView },
      { path: '/setting/transService', component: TransService },
    ],
  })
  router.push('/')
  await router.isReady()
  const root = {
    render: () =>
      h(RouterView, null, {
        default: ({ Component }) => h(KeepAlive, { include: 'HomeView' }, [Component && h(Component)]),
      }),
  }
  const wrapper = mount(root, {
    attachTo: document.body,
    global: { plugins: [router], provide: { [SETTINGS_KEY]: settingsForm, playSpeech: vi.fn() } },
  })
  await flush()
  return { wrapper, settingsForm, router }
}

// One key press into the focused field: the text grows by one character and
// the field reports it, as a browser does.
async function press(input, ch) {
  input.value += ch
  input.dispatchEvent(new Event('input', { bubbles: true }))
  await nextTick()
}

describe('typing into a service form after a round', () => {
  let program
  afterEach(() => {
    program?.wrapper.unmount()
    resetBridge()
  })

  it.each([
    ['a save-back coming back one key late', 'late'],
    ['the last save-back coming back', 'last'],
  ])('every field keeps exactly what was typed, with %s', async (_, kind) => {
    program = await mountProgram()
    const { wrapper, settingsForm, router } = program
    // Each save-back is answered, and (as a settings-changed echo would) the
    // document as it was sent is merged again a moment later.
    const sent = []
    bridge.SetSettings.mockImplementation((_, copy) => {
      sent.push(copy)
      return Promise.resolve(null)
    })
    const echo = () => {
      const stale = kind === 'late' ? sent.at(-2) ?? sent.at(-1) : sent.at(-1)
      if (stale) mergeSettings(settingsForm, JSON.parse(JSON.stringify(stale)))
    }

    // A round in which Baidu fails for want of its credentials.
    await wrapper.find('textarea').setValue('hello')
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter' })
    emit('updateTransContent', [{ name: 'baidu', content: 'baidu: missing credentials', error: true }])
    await flush()
    expect(wrapper.find('.card[data-engine="baidu"] .error-summary').text()).toContain('未填写')

    await router.push('/setting/transService?service=baidu')
    await flush()
    const typed = { id: 'bar-appid', key: 'bar-baidu-key' }
    for (const [member, text] of Object.entries(typed)) {
      const input = wrapper.find(`[data-panel="form"] input[data-field="${member}"]`).element
      input.focus()
      for (const [i, ch] of [...text].entries()) {
        await press(input, ch)
        if (i % 3 === 1) {
          await flush()
          echo()
          await nextTick()
        }
        expect(document.activeElement).toBe(input)
      }
      await flush()
      echo()
      await flush()
      expect(input.value).toBe(text)
      input.blur()
    }
    const baidu = settingsForm.transServices.find((s) => s.name === 'baidu')
    expect(baidu.form).toMatchObject(typed)
    expect(sent.at(-1).transServices.find((s) => s.name === 'baidu').form).toMatchObject(typed)
    for (const [member, text] of Object.entries(typed))
      expect(wrapper.find(`[data-panel="form"] input[data-field="${member}"]`).element.value).toBe(text)
  })
})
