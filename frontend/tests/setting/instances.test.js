// Large-model instances on the service page: presets, rename, remove, and the
// model list next to the model field.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { bridge, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'
import { AI_PRESETS, addInstance, removeInstance, renameService } from '../../src/components/setting/aiPresets.js'

vi.setConfig({ testTimeout: 60000 })
vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const ServiceForm = (await import('../../src/components/setting/ServiceForm.vue')).default

const preset = (id) => AI_PRESETS.find((p) => p.id === id)

describe('instances from presets', () => {
  it('every preset makes an entry of its engine with its address, model and label', () => {
    const doc = loadedSettings()
    for (const p of AI_PRESETS) {
      const at = addInstance(doc, p)
      const entry = doc.transServices[at]
      const own = doc.transServices.find((e) => e.name === p.engine)
      expect(entry.engine, p.id).toBe(p.engine)
      expect(entry.form.url, p.id).toBe(p.url)
      expect(entry.form.model, p.id).toBe(p.model)
      // The engine's form and actions, copies that the entry owns.
      expect(entry.sections.form.map((f) => f.value)).toEqual(own.sections.form.map((f) => f.value))
      expect(entry.actions.map((a) => a.name)).toEqual(['润色', '解释', '总结'])
      expect(entry.actions).not.toBe(own.actions)
      expect(doc.windowProperty.activeEngines).toContain(entry.name)
    }
    const names = doc.transServices.map((e) => e.name)
    expect(new Set(names).size).toBe(names.length)
    // The presets named like an engine's own entry get a number.
    expect(names).toContain('openai-2')
    expect(doc.transServices.find((e) => e.name === 'openai-2').label).toBe('OpenAI 2')
    expect(names).toContain('deepseek')
  })

  it('rename changes the label only; remove takes an added entry out whole, never an engine’s own', () => {
    const doc = loadedSettings()
    const at = addInstance(doc, preset('deepseek'))
    const entry = doc.transServices[at]
    entry.form.key = 'sk-ds'
    expect(renameService(entry, '  公司网关 ')).toBe(true)
    expect(renameService(entry, '   ')).toBe(false)
    expect(entry.label).toBe('公司网关')
    expect(entry.name).toBe('deepseek')

    const own = doc.transServices.findIndex((e) => e.name === 'openai')
    expect(removeInstance(doc, own)).toBe(false)
    expect(doc.transServices[own].name).toBe('openai')
    expect(removeInstance(doc, at)).toBe(true)
    expect(JSON.stringify(doc.transServices)).not.toContain('sk-ds')
    expect(doc.windowProperty.activeEngines).not.toContain('deepseek')
  })
})

describe('model list', () => {
  let wrapper
  beforeEach(() => {
    resetBridge()
    document.body.innerHTML = ''
  })
  afterEach(() => wrapper?.unmount())

  const mountAt = (settings, index) =>
    mount(ServiceForm, {
      attachTo: document.body,
      props: { listKey: 'transServices', index },
      global: { provide: { settingsForm: settings } },
    })

  it('offers the server’s models as choices and writes the chosen one', async () => {
    const settings = loadedSettings()
    const at = addInstance(settings, preset('siliconflow'))
    bridge.ListModels.mockResolvedValueOnce(['m-a', 'm-b'])
    wrapper = mountAt(settings, at)
    await flush()
    await wrapper.find('[data-action="list-models"]').trigger('click')
    await flush()
    expect(bridge.ListModels).toHaveBeenCalledWith('siliconflow')
    const choice = wrapper.findComponent({ name: 'ElSelect' })
    expect(choice.exists()).toBe(true)
    choice.vm.$emit('update:modelValue', 'm-b')
    await flush()
    expect(settings.transServices[at].form.model).toBe('m-b')
    expect(wrapper.find('.model-error').exists()).toBe(false)
  })

  it('shows a failure under the field; a translation service has no button', async () => {
    const settings = loadedSettings()
    const ollama = settings.transServices.findIndex((e) => e.name === 'ollama')
    bridge.ListModels.mockRejectedValueOnce('error：Get "http://127.0.0.1:11434/api/tags": Connection refused')
    wrapper = mountAt(settings, ollama)
    await flush()
    await wrapper.find('[data-action="list-models"]').trigger('click')
    await flush()
    expect(wrapper.find('.model-error').text()).toBe(
      '获取模型列表失败：Get "http://127.0.0.1:11434/api/tags": Connection refused',
    )
    wrapper.unmount()
    const google = settings.transServices.findIndex((e) => e.name === 'google')
    wrapper = mountAt(settings, google)
    await flush()
    expect(wrapper.find('[data-action="list-models"]').exists()).toBe(false)
  })
})
