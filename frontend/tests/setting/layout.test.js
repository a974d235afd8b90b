import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { bridge, listenerCount, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

vi.setConfig({ testTimeout: 120000, hookTimeout: 60000 })
vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const { routes } = await import('../../src/router/index.js')

// The real route table, with a plain stand-in for the translation page.
const Home = { template: '<div data-page="home">home</div>' }
const Root = { template: '<router-view />' }

describe('settings layout', () => {
  let wrapper
  let router
  let settings
  beforeEach(async () => {
    resetBridge()
    document.body.innerHTML = ''
    settings = loadedSettings((doc) => {
      doc.windowProperty.size = { width: 320, height: 640 }
    })
    router = createRouter({
      history: createMemoryHistory(),
      routes: routes.map((r) => (r.path === '/' ? { ...r, component: Home } : r)),
    })
    router.push('/setting')
    await router.isReady()
    wrapper = mount(Root, {
      attachTo: document.body,
      global: { plugins: [router], provide: { settingsForm: settings } },
    })
    await flush()
  })
  afterEach(() => wrapper.unmount())

  const menu = () => wrapper.findAll('.el-menu-item')
  // The settings pages load when first opened: wait for the navigation itself.
  const go = async (label) => {
    const landed = new Promise((resolve) => {
      const off = router.afterEach(() => {
        off()
        resolve()
      })
    })
    await menu().find((m) => m.text() === label).trigger('click')
    await landed
    await flush()
    await flush()
  }

  it('opens on the general page with seven menu entries, each with an icon', () => {
    expect(router.currentRoute.value.path).toBe('/setting/common')
    expect(menu().map((m) => m.text())).toEqual(['通用设置', '翻译服务', '语音服务', '快捷键', '单词本', '软件更新', '关于'])
    for (const m of menu()) expect(m.find('.el-icon svg').exists()).toBe(true)
    expect(wrapper.find('.el-menu-item.is-active').text()).toBe('通用设置')
    expect(wrapper.find('.setting-header').text()).toContain('首页')
  })

  it('each entry leads to its page and is highlighted there', async () => {
    const table = [
      ['翻译服务', '/setting/transService'],
      ['语音服务', '/setting/ttsService'],
      ['快捷键', '/setting/hotkey'],
      ['单词本', '/setting/book'],
      ['软件更新', '/setting/update'],
      ['关于', '/setting/about'],
      ['通用设置', '/setting/common'],
    ]
    for (const [label, path] of table) {
      await go(label)
      expect(router.currentRoute.value.path).toBe(path)
      expect(wrapper.find('.el-menu-item.is-active').text()).toBe(label)
    }
  })

  it('speaks Chinese in the kit\'s own words too', async () => {
    await go('单词本')
    expect(wrapper.find('.el-pagination__total').text()).toBe('共 0 条')
    expect(document.body.textContent).not.toMatch(/Total|No data|Select/)
  })

  it.each([
    ['goes back to the translator', () => {}, false, '/'],
    ['stays while a hotkey row takes the key', () => {}, true, '/setting/common'],
    ['stays while a list is open', () => document.body.insertAdjacentHTML('beforeend', '<div class="el-popper" aria-hidden="false"></div>'), false, '/setting/common'],
  ])('Esc %s', async (_, before, taken, path) => {
    before()
    const esc = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })
    if (taken) esc.preventDefault()
    document.body.dispatchEvent(esc)
    await flush()
    await flush()
    expect(router.currentRoute.value.path).toBe(path)
  })

  it('keeps pages alive inside the settings and drops them on the way home', async () => {
    await go('翻译服务')
    await wrapper.find('[data-service="bing"]').trigger('click')
    await go('软件更新')
    expect(listenerCount('downloadBar')).toBe(1)
    await go('快捷键')
    await go('翻译服务')
    expect(wrapper.find('.service-row.active').attributes('data-service')).toBe('bing')
    expect(listenerCount('downloadBar')).toBe(1)

    await wrapper.find('.home-link').trigger('click')
    await flush()
    await flush()
    expect(router.currentRoute.value.path).toBe('/')
    expect(wrapper.find('[data-page="home"]').exists()).toBe(true)
    expect(bridge.WindowSetSize).toHaveBeenCalledWith(320, 640)
    // The held geometry is let go only after the translator's size is back.
    expect(bridge.HoldWindowState.mock.calls).toEqual([[false]])
    expect(bridge.WindowSetSize.mock.invocationCallOrder[0]).toBeLessThan(
      bridge.HoldWindowState.mock.invocationCallOrder[0],
    )
    expect(bridge.WindowCenter).not.toHaveBeenCalled()
    expect(listenerCount('downloadBar')).toBe(0)

    await router.push('/setting/transService')
    await flush()
    expect(wrapper.find('.service-row.active').attributes('data-service')).toBe('google')
  })
})
