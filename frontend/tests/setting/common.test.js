import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { bridge, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

// Mounting the whole form with the kit's selects takes seconds on a busy machine.
vi.setConfig({ testTimeout: 60000 })

vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const CommonSetting = (await import('../../src/views/setting/CommonSetting.vue')).default
const { createSettingsStore } = await import('../../src/store/settings.js')

const ORDER = [
  '自动朗读原文',
  '自动复制译文',
  '自动开闭划词',
  '软件主题',
  '翻译语言设置',
  '已是目标语言时译为',
  '自适应文本高度',
  '划词后',
  '悬浮栏',
  '划词范围',
  '白名单',
  '划词光标',
  '连按两次复制即翻译',
  '开机自启动',
  '关闭窗口时最小化到托盘',
  '隐藏后释放界面内存',
  '配置文件路径',
  '网络代理',
  '保存翻译历史',
  '本地接口端口',
]

function mountWith(settings) {
  return mount(CommonSetting, {
    attachTo: document.body,
    global: { provide: { settingsForm: settings } },
  })
}

const labels = (wrapper) =>
  wrapper.findAll('.el-form-item__label').map((l) => l.text()).filter(Boolean)

describe('general page', () => {
  let wrapper
  beforeEach(() => {
    resetBridge()
    document.body.innerHTML = ''
  })
  afterEach(() => wrapper?.unmount())

  it('shows the rows in order, the conditional ones only while their condition holds', async () => {
    const settings = loadedSettings((doc) => {
      doc.common.hcMode = 'showLevitatedTools'
      doc.common.hcArea = 'whitelist'
      doc.common.whiteList = [
        { label: '浏览器', value: 'browser' },
        { label: '阅读器', value: 'reader' },
      ]
    })
    wrapper = mountWith(settings)
    expect(labels(wrapper)).toEqual(ORDER)
    expect(wrapper.find('[data-row="proxy-url"]').exists()).toBe(true)
    expect(wrapper.text()).toContain('适合自己的才是最好的~')

    // Each condition switched off hides exactly its row and leaves the data alone.
    const cases = [
      [() => (settings.common.hcMode = 'translate'), '悬浮栏'],
      [() => (settings.common.hcArea = 'global'), '白名单'],
    ]
    for (const [change, hidden] of cases) {
      const before = labels(wrapper)
      change()
      await flush()
      expect(labels(wrapper)).toEqual(before.filter((l) => l !== hidden))
    }
    expect(settings.common.whiteList.map((e) => e.value)).toEqual(['browser', 'reader'])
    expect(settings.common.levitatedToolsSelected).toEqual(['translate', 'pronounce'])

    settings.common.proxy.enable = false
    await flush()
    expect(wrapper.find('[data-row="proxy-url"]').exists()).toBe(false)
  })

  it.each([
    ['http://127.0.0.1:7890', ''],
    ['socks5h://user:pw@proxy.lan:1080', ''],
    ['http://[::1]:8080/', ''],
    ['127.0.0.1:7890', '代理地址的格式不对'],
    ['ftp://proxy:21', '不支持的代理协议 ftp'],
    ['http://proxy:70000', '端口应在 1 到 65535 之间'],
    ['http://pro xy:80', '代理地址的格式不对'],
  ])('the proxy field takes %s only when usable', async (text, problem) => {
    const settings = loadedSettings()
    wrapper = mountWith(settings)
    const input = wrapper.find('[data-row="proxy-url"] input')
    await input.setValue(text)
    await flush()
    const error = wrapper.find('[data-row="proxy-url"] .el-form-item__error')
    if (problem) {
      expect(error.text()).toContain(problem)
      expect(settings.common.proxy.url).toBe('http://127.0.0.1:8088')
      expect(input.element.value).toBe(text)
    } else {
      expect(error.exists()).toBe(false)
      expect(settings.common.proxy.url).toBe(text)
    }
  })

  it('the release delay offers its choices and keeps a value set elsewhere', async () => {
    const settings = loadedSettings((doc) => {
      doc.common.releaseViewAfter = 90
    })
    wrapper = mountWith(settings)
    const select = wrapper.findComponent('[data-row="release-view"]')
    expect(select.props('options').map((o) => o.value)).toEqual([0, 60, 90, 300, 1800, -1])
    settings.common.releaseViewAfter = -1
    await flush()
    expect(select.props('options').map((o) => o.label)).toEqual(['立即', '1 分钟后', '5 分钟后', '30 分钟后', '从不'])
  })

  it('with the shipped document only the unconditional rows show', () => {
    wrapper = mountWith(loadedSettings())
    expect(labels(wrapper)).toEqual(ORDER.filter((l) => l !== '悬浮栏' && l !== '白名单'))
  })

  it('the white-list value offered by the document shows the white-list row', async () => {
    const settings = loadedSettings()
    wrapper = mountWith(settings)
    const whiteOption = settings.common.hcAreaList.find((o) => o.label === '白名单')
    settings.common.hcArea = whiteOption.value
    await flush()
    expect(labels(wrapper)).toContain('白名单')
  })

  it('removing a white-list tag removes that entry', async () => {
    const settings = loadedSettings((doc) => {
      doc.common.hcArea = 'whitelist'
      doc.common.whiteList = [
        { label: '浏览器', value: 'browser' },
        { label: '阅读器', value: 'reader' },
      ]
    })
    wrapper = mountWith(settings)
    await flush()
    const row = wrapper.find('[data-row="whitelist"]')
    expect(row.text()).toContain('浏览器')
    expect(row.text()).toContain('阅读器')
    await row.findAll('.el-tag__close')[0].trigger('click')
    await flush()
    expect(settings.common.whiteList).toEqual([{ label: '阅读器', value: 'reader' }])
  })

  it('a list adds an application the back end offers or a typed one, each once', async () => {
    const settings = loadedSettings((doc) => {
      doc.common.hcArea = 'blacklist'
      doc.common.blackList = [{ label: 'Gedit', value: 'Gedit' }]
    })
    bridge.RecentApps.mockResolvedValue(['Gedit', 'XTerm', 'Firefox'])
    wrapper = mountWith(settings)
    await flush()
    const row = () => wrapper.find('[data-row="blacklist"]')
    expect(row().text()).toContain('Gedit')
    const pick = async (name) => {
      await row().find('[data-action="add-app"]').trigger('click')
      await flush()
      wrapper.findComponent('[data-action="pick-app"]').vm.$emit('change', name)
      await flush()
    }
    await row().find('[data-action="add-app"]').trigger('click')
    await flush()
    expect(bridge.RecentApps).toHaveBeenCalled()
    // What the list holds already is not offered again.
    const offered = wrapper
      .findComponent('[data-action="pick-app"]')
      .findAllComponents({ name: 'ElOption' })
      .map((o) => o.props('label'))
    expect(offered).toEqual(['XTerm', 'Firefox'])
    await row().find('[data-action="cancel-app"]').trigger('click')
    await flush()
    await pick('XTerm')
    await pick('  my-editor ')
    await pick('Gedit')
    expect(settings.common.blackList.map((e) => e.value)).toEqual(['Gedit', 'XTerm', 'my-editor'])
    await row().findAll('.el-tag__close')[0].trigger('click')
    await flush()
    expect(settings.common.blackList.map((e) => e.value)).toEqual(['XTerm', 'my-editor'])
    expect(wrapper.find('[data-row="whitelist"]').exists()).toBe(false)
  })

  it('every option of the selection mode is shown but disabled', async () => {
    const settings = loadedSettings()
    wrapper = mountWith(settings)
    const options = [...document.body.querySelectorAll('.el-select-dropdown__item')]
      .filter((el) => settings.common.hcModeList.some((o) => o.label === el.textContent.trim()))
    expect(options.length).toBe(settings.common.hcModeList.length)
    for (const option of options) expect(option.classList.contains('is-disabled')).toBe(true)
  })

  it.each([
    ['a chosen folder replaces the path', '/home/u/elsewhere', '/home/u/elsewhere'],
    ['a cancelled chooser keeps the path', '', '/home/u/VeskTranslator'],
  ])('%s', async (_, answer, expected) => {
    const settings = loadedSettings((doc) => {
      doc.common.configFolder = '/home/u/VeskTranslator'
    })
    bridge.SelectConfigFolder.mockResolvedValueOnce(answer)
    wrapper = mountWith(settings)
    await wrapper.find('[data-action="change-folder"]').trigger('click')
    await flush()
    expect(bridge.SelectConfigFolder).toHaveBeenCalledTimes(1)
    expect(settings.common.configFolder).toBe(expected)
  })

  it('打开 asks for the configuration folder and shows a refusal as an error', async () => {
    const settings = loadedSettings((doc) => {
      doc.common.configFolder = '/home/u/VeskTranslator'
    })
    wrapper = mountWith(settings)
    await wrapper.find('[data-action="open-folder"]').trigger('click')
    await flush()
    expect(bridge.OpenDirectory.mock.calls).toEqual([['/home/u/VeskTranslator']])
    expect(document.body.querySelector('.el-message--error')).toBeNull()

    bridge.OpenDirectory.mockRejectedValueOnce('无法打开文件夹：no file manager')
    await wrapper.find('[data-action="open-folder"]').trigger('click')
    await flush()
    expect(document.body.querySelector('.el-message--error').textContent).toContain('无法打开文件夹：no file manager')
  })

  it('history: the limit while on; off stops recording and offers clearing', async () => {
    const settings = loadedSettings()
    wrapper = mountWith(settings)
    expect(settings.common.saveHistory).toBe(true)
    expect(wrapper.find('[data-row="history-limit"] input').element.value).toBe('1000')
    expect(wrapper.find('[data-action="clear-history"]').exists()).toBe(false)

    settings.common.saveHistory = false
    await flush()
    expect(wrapper.find('[data-row="history-limit"]').exists()).toBe(false)
    await wrapper.find('[data-action="clear-history"]').trigger('click')
    await flush()
    expect(bridge.ClearHistory).toHaveBeenCalledTimes(1)
    expect(settings.common.historyLimit).toBe(1000)
  })

  it('local interface: off at 0; a port shows an example that copies', async () => {
    const settings = loadedSettings()
    wrapper = mountWith(settings)
    expect(settings.common.httpApiPort).toBe(0)
    expect(wrapper.find('[data-row="http-api-port"] input').element.value).toBe('0')
    expect(wrapper.find('[data-row="http-api-example"]').exists()).toBe(false)

    settings.common.httpApiPort = 8765
    await flush()
    const example = wrapper.find('[data-row="http-api-example"] input').element.value
    expect(example).toContain('http://127.0.0.1:8765/translate')
    await wrapper.find('[data-action="copy-http-api-example"]').trigger('click')
    await flush()
    expect(bridge.ClipboardSetText.mock.calls).toEqual([[example]])
  })

  it('one switch change sends exactly one whole settings object carrying it', async () => {
    const doc = JSON.parse(JSON.stringify(loadedSettings()))
    bridge.GetSettings.mockResolvedValueOnce(structuredClone(doc))
    const { settingsForm, ready } = createSettingsStore()
    await ready
    await flush()
    bridge.SetSettings.mockClear()

    wrapper = mountWith(settingsForm)
    const autoCopy = wrapper.findAll('.el-switch')[1]
    await autoCopy.trigger('click')
    await flush()

    expect(bridge.SetSettings).toHaveBeenCalledTimes(1)
    const [section, sent] = bridge.SetSettings.mock.calls[0]
    expect(section).toBe('common')
    expect(sent.common.autoCopy).toBe(true)
    expect(sent.transServices).toHaveLength(doc.transServices.length)
    expect(Object.keys(sent)).toEqual(expect.arrayContaining(['meta', 'common', 'windowProperty', 'transServices', 'ttsServices', 'hotkey']))
  })
})

// What translation by selection can do on this desktop, under the area rule.
describe('CommonSetting on a Wayland desktop', () => {
  it.each([
    ['X11', { session: 'x11', watcher: 'mouse', appRules: true }, null],
    ['Wayland with everything', { session: 'wayland', watcher: 'primary', appRules: true }, null],
    ['no focused application', { session: 'wayland', watcher: 'primary', appRules: false }, '划词范围按“全局”处理'],
    ['no selections from other programs', { session: 'wayland', watcher: 'none', appRules: false }, '只对 X 程序（XWayland）有效'],
  ])('%s', async (_, support, note) => {
    resetBridge()
    document.body.innerHTML = ''
    bridge.DesktopSupport.mockResolvedValueOnce(support)
    const wrapper = mountWith(loadedSettings())
    await flush()
    await flush()
    const row = wrapper.find('[data-row="desktop-note"]')
    if (!note) expect(row.exists()).toBe(false)
    else expect(row.text()).toContain(note)
    wrapper.unmount()
  })
})
