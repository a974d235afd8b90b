// A settings document shaped like the shipped default, trimmed to what the
// page reads.
export function sampleDoc(overrides = {}) {
  const svc = (name, label, extra = {}) => ({
    name,
    label,
    logo: name + '.png',
    state: true,
    check: 'selected',
    source: 'official',
    form: {},
    ...extra,
  })
  const doc = {
    meta: { name: 'Vesk翻译', version: '3.0.0', checkedAt: '2026-01-01' },
    common: {
      autoAdaptation: true,
      theme: 'light',
      themeList: [
        { label: '亮白', value: 'light' },
        { label: '暗黑', value: 'dark' },
        { label: '跟随系统', value: 'auto' },
      ],
      hcArea: 'global',
    },
    windowProperty: {
      pinState: false,
      listenState: false,
      inputSourceText: '',
      size: { width: 300, height: 620 },
      position: { x: 10, y: 20 },
      activeEngines: ['google', 'deepl'],
    },
    transServices: [
      svc('google', '谷歌翻译'),
      svc('youdao', '有道翻译', { check: '' }),
      svc('deepl', 'DeepL翻译'),
      svc('baidu', '百度翻译', { state: false }),
      svc('bing', '必应翻译'),
      svc('transmart', '腾讯交互翻译'),
    ],
    ttsServices: [{ name: 'youdao', label: '有道', value: 'youdao' }],
    hotkey: { translate: 'Ctrl+Shift+F', showWindow: 'Ctrl+Shift+W', sections: [] },
  }
  for (const [k, v] of Object.entries(overrides)) doc[k] = Array.isArray(v) ? v : { ...doc[k], ...v }
  return doc
}
