import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { h } from 'vue'
import { RouterView, createMemoryHistory, createRouter } from 'vue-router'
import { bridge, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'
import { addService, removeService, sourceTag } from '../../src/components/setting/services.js'
import { sanitizeHelpHtml } from '../../src/components/setting/helpHtml.js'

vi.setConfig({ testTimeout: 60000 })
vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const TransService = (await import('../../src/views/setting/TransService.vue')).default
const ServiceForm = (await import('../../src/components/setting/ServiceForm.vue')).default

const names = (list) => list.map((e) => `${e.name}:${e.check}:${e.state}`)

describe('add and remove by check', () => {
  it('adding marks every entry of that name and touches nothing else', () => {
    const list = [
      { name: 'a', check: 'notSelected', state: false, form: { k: '1' } },
      { name: 'b', check: 'selected', state: true },
      { name: 'a', state: true },
    ]
    addService(list, 'a')
    expect(names(list)).toEqual(['a:selected:false', 'b:selected:true', 'a:selected:true'])
    expect(list[0].form).toEqual({ k: '1' })
  })

  it('removing marks only the entry at the index; a missing index changes nothing', () => {
    const list = [
      { name: 'a', check: 'selected', state: true },
      { name: 'b', check: 'selected', state: true },
    ]
    removeService(list, 1)
    removeService(list, 5)
    expect(names(list)).toEqual(['a:selected:true', 'b:notSelected:true'])
  })

  it.each([
    ['official', 'primary', '官方'],
    ['inherit', 'success', '内置'],
    ['plugin', 'warning', '插件'],
    ['community', 'info', '内置'],
    [undefined, 'info', '内置'],
  ])('source %s shows a %s tag "%s"', (source, type, text) => {
    expect(sourceTag(source)).toEqual({ type, text })
  })
})

describe('help text cleaning', () => {
  it.each([
    ['keeps text and http links', '看 <a href="https://example.org/x">这里</a>。', '看 <a href="https://example.org/x">这里</a>。'],
    ['drops scripts', 'a<script>alert(1)</script>b', 'ab'],
    ['drops handlers and styles', '<b onclick="x()" style="color:red">粗</b>', '<b>粗</b>'],
    ['unwraps unknown elements, keeps their text', '<img src="x" onerror="y()"><div>段</div>', '段'],
    ['strips non-web link targets', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['strips link targets and attributes other than href', '<a href="http://h/" target="_top" onclick="z()">h</a>', '<a href="http://h/">h</a>'],
  ])('%s', (_, html, expected) => {
    expect(sanitizeHelpHtml(html)).toBe(expected)
  })
})

describe('service form', () => {
  let wrapper
  beforeEach(() => {
    resetBridge()
    document.body.innerHTML = ''
  })
  afterEach(() => wrapper?.unmount())

  const mountForm = (settings, listKey, index) =>
    mount(ServiceForm, {
      attachTo: document.body,
      props: { listKey, index },
      global: { provide: { settingsForm: settings } },
    })

  it('builds one row per field description, bound to the entry form', async () => {
    const settings = loadedSettings((doc) => {
      doc.transServices[1].sections.form.push({ label: '未知', type: 'slider', value: 'x' })
    })
    const deepl = settings.transServices[1]
    wrapper = mountForm(settings, 'transServices', 1)
    await flush()

    const rows = wrapper.findAll('.el-form-item')
    expect(rows.map((r) => r.find('.el-form-item__label').text())).toEqual(['接口', '密钥', '镜像地址', '未知'])

    // select
    expect(rows[0].find('.el-select').exists()).toBe(true)
    expect(rows[0].text()).toContain('网页版（免费）')
    // password: hidden, placeholder fixed, toggle reveals
    const pwd = rows[1].find('input')
    expect(pwd.attributes('type')).toBe('password')
    expect(pwd.attributes('placeholder')).toBe('输入')
    await pwd.setValue('secret-key')
    expect(deepl.form.key).toBe('secret-key')
    await rows[1].find('.el-input__password').trigger('click')
    expect(rows[1].find('input').attributes('type')).toBe('text')
    // text field with the description's placeholder
    const text = rows[2].find('input')
    expect(text.attributes('placeholder')).toBe('可选，自建转发地址')
    await text.setValue('https://mirror.local')
    expect(deepl.form.mirror).toBe('https://mirror.local')
    // unknown type: label only
    expect(rows[3].find('input').exists()).toBe(false)
    expect(rows[3].find('.el-select').exists()).toBe(false)

    // help text as HTML; its link opens in the system browser only
    const link = wrapper.find('.help-text a')
    expect(link.text()).toBe('DeepL 官网')
    const click = new MouseEvent('click', { bubbles: true, cancelable: true })
    link.element.dispatchEvent(click)
    expect(click.defaultPrevented).toBe(true)
    expect(bridge.BrowserOpen).toHaveBeenCalledWith('https://www.deepl.com/pro-api')
  })

  it('a select shows the option whose value is the empty string', async () => {
    // A list may offer "" as a real choice; the select must show it, not its placeholder.
    const settings = loadedSettings((doc) => {
      doc.transServices[2].form.domain = ''
      doc.transServices[2].sections.form[2].list[0].value = ''
      doc.transServices[2].sections.form[2].placeholder = '请选择'
    })
    wrapper = mountForm(settings, 'transServices', 2)
    await flush()
    const select = wrapper.findAll('.el-form-item')[2]
    expect(settings.transServices[2].form.domain).toBe('')
    expect(select.find('.el-select__placeholder:not(.is-transparent)').text()).toBe('通用翻译')
  })

  it.each([
    ['a list the document lacks', 'ai', 0],
    ['a position past the end', 'transServices', 42],
  ])('shows nothing for %s', (_, listKey, index) => {
    wrapper = mountForm(loadedSettings(), listKey, index)
    expect(wrapper.find('.el-form').exists()).toBe(false)
  })

  it('an entry without sections shows an empty form', () => {
    const settings = loadedSettings((doc) => {
      delete doc.transServices[0].sections
    })
    wrapper = mountForm(settings, 'transServices', 0)
    expect(wrapper.findAll('.el-form-item')).toHaveLength(0)
    expect(wrapper.find('.help-text').exists()).toBe(false)
  })
})

describe('service page', () => {
  let wrapper
  let settings
  beforeEach(async () => {
    resetBridge()
    document.body.innerHTML = ''
    settings = loadedSettings()
    wrapper = mount(TransService, {
      attachTo: document.body,
      global: { provide: { settingsForm: settings } },
    })
    await flush()
  })
  afterEach(() => wrapper.unmount())

  const rows = () => wrapper.findAll('.service-row').map((r) => r.attributes('data-service'))
  const dropdownLabels = () =>
    [...document.body.querySelectorAll('.el-dropdown-menu__item')].map((el) => el.textContent.trim())
  const chooseList = async (label) => {
    const button = wrapper.findAll('.el-radio-button').find((b) => b.text() === label)
    await button.find('input').setValue(true)
    await flush()
  }

  it('lists added services with their tag and switch, first one highlighted', () => {
    expect(rows()).toEqual(['google', 'deepl', 'baidu', 'bing', 'transmart'])
    const first = wrapper.find('.service-row')
    expect(first.classes()).toContain('active')
    expect(first.find('.engine-logo').text()).toBe('G')
    expect(first.text()).toContain('官方')
    expect(first.find('.el-switch').classes()).toContain('is-checked')
  })

  it('adds from the drop-down and removes the selected row by check alone', async () => {
    expect(dropdownLabels()).toEqual(expect.arrayContaining(['Vesk翻译', '讯飞星火', '火山翻译', 'Claude', 'ChatGPT', 'GPT-4']))
    expect(dropdownLabels()).not.toContain('谷歌翻译')

    const vesk = [...document.body.querySelectorAll('.el-dropdown-menu__item')].find((el) => el.textContent.trim() === 'Vesk翻译')
    vesk.click()
    await flush()
    expect(rows()).toContain('vesk')
    const vrow = settings.transServices.find((e) => e.name === 'vesk')
    expect(vrow.check).toBe('selected')
    expect(vrow.state).toBe(false)
    expect(wrapper.find('[data-service="vesk"] .el-switch').classes()).not.toContain('is-checked')
    expect(dropdownLabels()).not.toContain('Vesk翻译')

    // select Baidu, remove it: the row goes, its form stays, the index is unchanged
    await wrapper.find('[data-service="baidu"]').trigger('click')
    await flush()
    await new Promise((r) => setTimeout(r, 1200))
    expect(wrapper.find('[data-panel="form"]').text()).toContain('APP ID')
    const before = JSON.stringify(settings.transServices.map((e) => [e.name, e.state, e.form]))
    await wrapper.find('[data-action="remove"]').trigger('click')
    await flush()
    expect(rows()).not.toContain('baidu')
    expect(settings.transServices[2].check).toBe('notSelected')
    expect(JSON.stringify(settings.transServices.map((e) => [e.name, e.state, e.form]))).toBe(before)
    expect(wrapper.find('[data-panel="form"]').text()).toContain('APP ID')
    expect(dropdownLabels()).toContain('百度翻译')

    // the extra entries do nothing
    const extra = [...document.body.querySelectorAll('.el-dropdown-menu__item')].find((el) => el.textContent.trim() === 'Claude')
    const snapshot = JSON.stringify(settings)
    extra.click()
    await flush()
    expect(JSON.stringify(settings)).toBe(snapshot)
  })

  it('switching lists: AI shows the large-model engines with their forms, 翻译 the others from position 0, 语音 starts with nothing added', async () => {
    await wrapper.find('[data-service="bing"]').trigger('click')
    await chooseList('AI大模型')
    expect(rows()).toEqual(['openai', 'ollama', 'anthropic'])
    expect(wrapper.find('.service-row.active').attributes('data-service')).toBe('openai')
    await new Promise((r) => setTimeout(r, 1200))
    const labels = () => wrapper.findAll('[data-panel="form"] .el-form-item__label').map((l) => l.text())
    expect(labels()).toEqual(['接口地址', '密钥', '模型', '温度', '提示词', '思考'])
    expect(wrapper.find('[data-panel="form"] textarea').exists()).toBe(true)
    await wrapper.find('[data-service="ollama"]').trigger('click')
    await new Promise((r) => setTimeout(r, 1200))
    expect(labels()).toEqual(['服务地址', '模型', '提示词', '思考'])

    await chooseList('翻译')
    expect(rows()).not.toContain('openai')
    expect(wrapper.find('.service-row.active').attributes('data-service')).toBe('google')

    await chooseList('语音')
    expect(rows()).toEqual([])
    expect(dropdownLabels()).toEqual(expect.arrayContaining(['有道语音', '必应语音']))
  })

  it('OCR lists the local recogniser, switched on, with its language choice following the source language', async () => {
    await chooseList('OCR')
    expect(rows()).toEqual(['tesseract'])
    const row = wrapper.find('.service-row.active')
    expect(row.attributes('data-service')).toBe('tesseract')
    expect(row.find('.label').text()).toBe('本地识别 (Tesseract)')
    expect(row.text()).toContain('内置')
    expect(row.find('.el-switch').classes()).toContain('is-checked')
    await new Promise((r) => setTimeout(r, 1200))
    const form = wrapper.find('[data-panel="form"]')
    expect(form.findAll('.el-form-item__label').map((l) => l.text())).toEqual(['识别语言'])
    expect(form.find('.el-select__placeholder:not(.is-transparent)').text()).toBe('跟随源语言')
    expect(form.text()).toContain('tesseract-ocr-jpn')
  })
})

describe('service page opened from a card', () => {
  it('?service=<name> opens that service, also when the page is already alive', async () => {
    resetBridge()
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/setting/transService', component: TransService }],
    })
    router.push('/setting/transService?service=baidu')
    await router.isReady()
    const wrapper = mount({ render: () => h(RouterView) }, {
      global: { plugins: [router], provide: { settingsForm: loadedSettings() } },
    })
    await flush()
    expect(wrapper.find('.service-row.active').attributes('data-service')).toBe('baidu')
    await router.push('/setting/transService?service=bing')
    await flush()
    expect(wrapper.find('.service-row.active').attributes('data-service')).toBe('bing')
    wrapper.unmount()
  })
})
