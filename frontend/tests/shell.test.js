import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { mount } from '@vue/test-utils'
import { createMemoryHistory } from 'vue-router'
import { bridge, emit, resetBridge, flush } from './support/bridgeMock'
import { sampleDoc } from './support/doc'

vi.mock('../src/bridge', async () => (await import('./support/bridgeMock')).bridge)
vi.mock('element-plus', async (importOriginal) => ({
  ...(await importOriginal()),
  ElNotification: vi.fn(),
}))
vi.mock('../src/ui/toast', () => ({ showToast: vi.fn() }))

const { ElNotification } = await import('element-plus')
const { showToast: toast } = await import('../src/ui/toast')
const { default: App } = await import('../src/App.vue')
const { createAppRouter } = await import('../src/router')

// A system colour-scheme query the test can flip.
function fakeColourScheme(dark) {
  const subs = new Set()
  const query = {
    get matches() {
      return dark
    },
    addEventListener: vi.fn((_, cb) => subs.add(cb)),
    removeEventListener: vi.fn((_, cb) => subs.delete(cb)),
  }
  window.matchMedia = vi.fn(() => query)
  return {
    query,
    subs,
    set(value) {
      dark = value
      for (const cb of [...subs]) cb({ matches: value })
    },
  }
}

const toasts = () => toast.mock.calls.map(([o]) => o.message)
const root = document.documentElement

async function mountApp(doc, path = '/') {
  bridge.GetSettings.mockResolvedValue(doc)
  const router = createAppRouter(createMemoryHistory())
  router.push(path)
  await router.isReady()
  const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body })
  await flush()
  return { wrapper, router }
}

describe('page shell', () => {
  let mounted
  beforeEach(() => {
    resetBridge()
    toast.mockClear()
    ElNotification.mockClear()
    root.removeAttribute('theme')
    root.className = ''
    fakeColourScheme(false)
  })
  afterEach(() => mounted?.wrapper.unmount())

  it('starts: size from the document, one update check, one echo of the document', async () => {
    mounted = await mountApp(sampleDoc({ windowProperty: { size: { width: 320, height: 640 } } }))
    expect(bridge.GetSettings).toHaveBeenCalledTimes(1)
    expect(bridge.CheckUpdate).toHaveBeenCalledTimes(1)
    expect(bridge.WindowSetSize).toHaveBeenCalledWith(320, 640)
    // the echo, then the answered start-up check's time (上次检查)
    expect(bridge.SetSettings).toHaveBeenCalledTimes(2)
    expect(bridge.SetSettings.mock.calls[0][0]).toBe('common')
    expect(bridge.SetSettings.mock.calls[1][1].meta.updatedAt).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/)
    // a document with the default theme shows no toast and leaves the look alone
    expect(toasts()).toEqual([])
    expect(root.getAttribute('theme')).toBe(null)
  })

  it('a page that replaces a released one leaves the window as it is, after the pages listen', async () => {
    bridge.WindowRestore.mockResolvedValue({ replaced: true, state: {} })
    mounted = await mountApp(sampleDoc({ windowProperty: { size: { width: 320, height: 640 } } }))
    expect(bridge.WindowSetSize).not.toHaveBeenCalled()
    expect(bridge.WindowRestore.mock.invocationCallOrder[0]).toBeGreaterThan(
      Math.max(...bridge.EventsOn.mock.invocationCallOrder),
    )
  })

  it('a start-up check that failed records no check time', async () => {
    bridge.CheckUpdate.mockRejectedValueOnce('无法连接更新服务器')
    mounted = await mountApp(sampleDoc())
    expect(bridge.SetSettings).toHaveBeenCalledTimes(1)
    expect(bridge.SetSettings.mock.calls[0][1].meta.updatedAt).toBe('')
  })

  it('keeps defaults and sends nothing when the document never comes', async () => {
    bridge.GetSettings.mockImplementation(() => new Promise(() => {}))
    const router = createAppRouter(createMemoryHistory())
    router.push('/')
    await router.isReady()
    const wrapper = mount(App, { global: { plugins: [router] } })
    await flush()
    expect(bridge.WindowSetSize).not.toHaveBeenCalled()
    expect(bridge.SetSettings).not.toHaveBeenCalled()
    wrapper.unmount()
  })

  it('a dark document switches the look with its toast', async () => {
    mounted = await mountApp(sampleDoc({ common: { theme: 'dark' } }))
    expect(root.getAttribute('theme')).toBe('dark-scheme')
    expect(root.classList.contains('dark')).toBe(true)
    expect(root.classList.contains('light')).toBe(false)
    expect(toast).toHaveBeenCalledWith(
      expect.objectContaining({ type: 'success', duration: 1500, message: '已经切换成暗黑主题' }),
    )
  })

  it('"auto" follows the system scheme until another theme is chosen', async () => {
    const scheme = fakeColourScheme(true)
    mounted = await mountApp(sampleDoc())
    const form = mounted.wrapper.vm.$.provides.settingsForm
    form.common.theme = 'auto'
    await flush()
    expect(toasts()).toEqual(['已经切换成亮白主题', '已经切换成暗黑主题'])
    expect(root.getAttribute('theme')).toBe('dark-scheme')
    expect(scheme.subs.size).toBe(1)

    scheme.set(false)
    expect(root.getAttribute('theme')).toBe('light-scheme')
    expect(root.classList.contains('light')).toBe(true)
    expect(toasts().at(-1)).toBe('已经切换成亮白主题')

    form.common.theme = 'light'
    await flush()
    expect(scheme.subs.size).toBe(0)
    toast.mockClear()
    scheme.set(true)
    expect(toast).not.toHaveBeenCalled()
  })

  it('shows every notice until closed, with its kind or the plain look', async () => {
    mounted = await mountApp(sampleDoc())
    emit('notice', 'config', '初始化本地配置文件失败boom', 'warning')
    emit('notice', 'other', 'text', 'mystery')
    // The notice box's script loads with the first notice.
    await vi.waitFor(() => expect(ElNotification).toHaveBeenCalledTimes(2))
    expect(ElNotification.mock.calls[0][0]).toMatchObject({
      title: 'config',
      message: '初始化本地配置文件失败boom',
      type: 'warning',
      duration: 0,
    })
    expect(ElNotification.mock.calls[1][0]).toMatchObject({ type: '', duration: 0 })
  })

  it('a pinned document pins the window with the pin toast', async () => {
    mounted = await mountApp(sampleDoc({ windowProperty: { pinState: true, listenState: true } }))
    expect(bridge.WindowSetAlwaysOnTop).toHaveBeenCalledWith(true)
    expect(toasts()).toEqual(expect.arrayContaining(['已开启置顶', '已开启划词']))
  })

  it.each([
    ['/setting', '/setting/common'],
    ['/setting/transService', '/setting/transService'],
  ])('route %s lands on %s', async (path, landed) => {
    mounted = await mountApp(sampleDoc(), path)
    expect(mounted.router.currentRoute.value.fullPath).toBe(landed)
  })

  it('a path without a route renders nothing', async () => {
    mounted = await mountApp(sampleDoc(), '/nowhere')
    expect(mounted.wrapper.find('.home').exists()).toBe(false)
    expect(mounted.wrapper.text()).toBe('')
  })

  it('the settings and back: the translation page keeps its text and answers, listening resumes', async () => {
    mounted = await mountApp(sampleDoc({ windowProperty: { listenState: true } }))
    const { wrapper, router } = mounted
    const form = wrapper.vm.$.provides.settingsForm
    await wrapper.find('.home textarea').setValue('kept text')
    emit('updateTransContent', [{ name: 'google', content: 'G:kept' }])
    await flush()

    await wrapper.findAll('.home .header-button')[0].trigger('click')
    await flush()
    expect(router.currentRoute.value.path).toBe('/setting/common')
    expect(form.windowProperty.listenState).toBe(false)
    // An answer arriving while the settings are open still lands in its card.
    emit('updateTransContent', [{ name: 'deepl', content: 'D:late' }])

    await wrapper.find('.home-link').trigger('click')
    await flush()
    await flush()
    expect(router.currentRoute.value.path).toBe('/')
    expect(wrapper.find('.home textarea').element.value).toBe('kept text')
    expect(wrapper.find('.card[data-engine="google"] .card-text').text()).toBe('G:kept')
    expect(wrapper.find('.card[data-engine="deepl"] .card-text').text()).toBe('D:late')
    expect(form.windowProperty.listenState).toBe(true)
  })

  it('listening that was off stays off after the settings', async () => {
    mounted = await mountApp(sampleDoc())
    const { wrapper } = mounted
    await wrapper.findAll('.home .header-button')[0].trigger('click')
    await flush()
    await wrapper.find('.home-link').trigger('click')
    await flush()
    expect(wrapper.vm.$.provides.settingsForm.windowProperty.listenState).toBe(false)
  })
})
