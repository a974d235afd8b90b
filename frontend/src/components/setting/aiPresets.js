// Large-model services the "添加" menu offers: each an instance of one engine with
// its address, a model to start with and its name in the list.
import { describe } from '../../engines'

export const AI_PRESETS = [
  { id: 'openai', label: 'OpenAI', engine: 'openai', url: 'https://api.openai.com/v1', model: 'gpt-4o-mini' },
  { id: 'deepseek', label: 'DeepSeek', engine: 'openai', url: 'https://api.deepseek.com/v1', model: 'deepseek-chat' },
  {
    id: 'qwen',
    label: '通义千问',
    engine: 'openai',
    url: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    model: 'qwen-plus',
  },
  { id: 'kimi', label: 'Kimi', engine: 'openai', url: 'https://api.moonshot.cn/v1', model: 'moonshot-v1-8k' },
  { id: 'glm', label: '智谱 GLM', engine: 'openai', url: 'https://open.bigmodel.cn/api/paas/v4', model: 'glm-4-flash' },
  {
    id: 'gemini',
    label: 'Gemini',
    engine: 'openai',
    url: 'https://generativelanguage.googleapis.com/v1beta/openai',
    model: 'gemini-2.0-flash',
  },
  { id: 'openrouter', label: 'OpenRouter', engine: 'openai', url: 'https://openrouter.ai/api/v1', model: 'openai/gpt-4o-mini' },
  {
    id: 'siliconflow',
    label: '硅基流动',
    engine: 'openai',
    url: 'https://api.siliconflow.cn/v1',
    model: 'Qwen/Qwen2.5-7B-Instruct',
  },
  { id: 'custom', label: '自定义兼容接口', engine: 'openai', url: '', model: '' },
  { id: 'ollama', label: 'Ollama', engine: 'ollama', url: 'http://127.0.0.1:11434', model: 'qwen2.5:7b' },
  {
    id: 'anthropic',
    label: 'Anthropic',
    engine: 'anthropic',
    url: 'https://api.anthropic.com',
    model: 'claude-3-5-haiku-latest',
  },
]

// A name no entry of the list has yet: the preset's own, else with a number.
function freeName(list, base) {
  const taken = new Set(list.map((e) => e.name))
  if (!taken.has(base)) return { name: base, n: 1 }
  let n = 2
  while (taken.has(`${base}-${n}`)) n++
  return { name: `${base}-${n}`, n }
}

// A new entry of the service list for a preset: the engine's form with the
// preset's address and model, its engine's actions, switched on.
export function newInstance(list, preset) {
  const d = describe(preset.engine)
  if (!d) return null
  const { name, n } = freeName(list, preset.id)
  const form = {}
  const fields = []
  for (const f of d.form) {
    const address = f.endpoint ? d.endpoints[f.endpoint] : undefined
    form[f.name] = f.default ?? address ?? ''
    const field = { label: f.label, type: f.type, value: f.name, placeholder: f.placeholder ?? address ?? '' }
    if (f.list) field.list = f.list
    fields.push(field)
  }
  if ('url' in form && preset.url !== undefined) form.url = preset.url
  if ('model' in form && preset.model !== undefined) form.model = preset.model
  const own = list.find((e) => e.name === preset.engine)
  return {
    name,
    engine: preset.engine,
    state: true,
    source: d.source,
    label: n > 1 ? `${preset.label} ${n}` : preset.label,
    logo: d.logo,
    content: '',
    check: 'selected',
    form,
    sections: { form: fields, msgs: [...d.msgs] },
    actions: JSON.parse(JSON.stringify(own?.actions ?? [])),
  }
}

// Adds the preset's entry to the document, its card open; returns its place.
export function addInstance(doc, preset) {
  const list = doc.transServices ?? (doc.transServices = [])
  const entry = newInstance(list, preset)
  if (!entry) return -1
  list.push(entry)
  const open = doc.windowProperty?.activeEngines
  if (Array.isArray(open) && !open.includes(entry.name)) open.push(entry.name)
  return list.length - 1
}

// An entry the user added (it names its engine): taken out of the document whole,
// its key with it, and its card with it.
export function isInstance(entry) {
  return typeof entry?.engine === 'string' && entry.engine !== '' && entry.engine !== entry.name
}

export function removeInstance(doc, index) {
  const entry = doc.transServices?.[index]
  if (!isInstance(entry)) return false
  doc.transServices.splice(index, 1)
  const open = doc.windowProperty?.activeEngines
  if (Array.isArray(open)) doc.windowProperty.activeEngines = open.filter((n) => n !== entry.name)
  return true
}

// A new name in the list; a blank one changes nothing.
export function renameService(entry, label) {
  const text = String(label ?? '').trim()
  if (!entry || !text) return false
  entry.label = text
  return true
}
