import { describe, expect, it } from 'vitest'
import { errorSummary, meaningsOf, missingCredentials } from '../src/views/home/answers'

const baidu = (form) => ({
  name: 'baidu',
  label: '百度翻译',
  form,
  sections: { form: [{ label: 'APP ID', value: 'id' }, { label: '密钥', value: 'key' }, { label: '垂直领域', value: 'domain' }] },
})
const bing = { name: 'bing', label: '必应翻译', form: {} }

describe('errorSummary', () => {
  // The card's entry names the failure; its text is only the detail behind the toggle.
  it.each([
    ['503', { kind: 'status', status: 503 }, '服务繁忙，请稍后重试 (503)', false],
    ['403 points to the keys', { kind: 'auth', status: 403 }, '密钥无效或无权访问 (403)', true],
    ['429', { kind: 'rateLimit', status: 429 }, '请求太频繁，请稍后重试 (429)', false],
    ['other 4xx', { kind: 'status', status: 404 }, '请求被服务拒绝 (404)', false],
    ['network', { kind: 'network' }, '网络连接失败', false],
    ['proxy, named', { kind: 'proxy', proxy: '127.0.0.1:7890' }, '代理无法连接：127.0.0.1:7890', false],
    ['time-out', { kind: 'timeout' }, '请求超时', false],
    ['stalled transfer', { kind: 'stall' }, '请求超时', false],
    ['too large', { kind: 'tooLarge' }, '服务的回答过大，已放弃', false],
    ['unsupported target', { kind: 'unsupportedTarget', to: 'zh-Hant', from: 'en' }, '必应翻译不支持此目标语言（zh-Hant）', false],
    ['unsupported source', { kind: 'unsupportedSource', to: 'zh', from: 'es' }, '必应翻译不支持此源语言（es）', false],
    ['a credential that could not be unsealed leads to its form', { kind: 'sealedCredential' }, '凭据无法解密，请重新填写', true],
  ])('%s', (_, failure, summary, toSettings) => {
    // The wording of the text plays no part any more.
    const text = 'Post "http://x": whatever the transport said'
    expect(errorSummary(text, bing, failure)).toEqual({ summary, detail: text, toSettings })
  })

  it.each([
    ['anything else', 'unexpected answer: {}', '翻译失败'],
    ['a short Chinese line is shown as it is', 'error：没有翻译结果', '没有翻译结果'],
    ["a service's own short sentence", 'error：余额不足，请充值后再试', '余额不足，请充值后再试'],
    ['mostly Chinese with a Latin word', 'error：解析json错误', '解析json错误'],
    ['a long Chinese text is not a line', 'error：' + '服务返回了一段很长的说明'.repeat(6), '翻译失败'],
    ['two lines are not a line', 'error：没有结果\n第二行', '翻译失败'],
    ['a raw answer with a Chinese word in it', 'error：{"error_code":"52003","error_msg":"未授权用户"}', '翻译失败'],
    ['a text that reads like a time-out is not one without its kind', 'Post "http://x": timed out after 60000 ms', '翻译失败'],
  ])('other failures: %s', (_, text, summary) => {
    expect(errorSummary(text, bing, { kind: 'other' })).toEqual({ summary, detail: text, toSettings: false })
  })

  it('a missing credential wins over the transport error and names the empty fields', () => {
    const text = 'Post "http://x": Failed to connect'
    const failure = { kind: 'network' }
    expect(errorSummary(text, baidu({ id: '', key: '' }), failure).summary).toBe('未填写百度翻译的 APP ID 和密钥')
    expect(errorSummary(text, baidu({ id: '2015', key: ' ' }), failure).summary).toBe('未填写百度翻译的密钥')
    expect(errorSummary(text, baidu({ id: '2015', key: 'k' }), failure)).toEqual({
      summary: '网络连接失败',
      detail: text,
      toSettings: false,
    })
  })

  it('services without required credentials never report them missing', () => {
    expect(missingCredentials(bing)).toEqual([])
    expect(missingCredentials({ name: 'deepl', form: { key: '' } })).toEqual([])
    expect(missingCredentials({ name: 'openai', form: { key: '' } })).toEqual([])
    expect(missingCredentials(undefined)).toEqual([])
  })
})

describe('meaningsOf', () => {
  it.each([
    [
      'parts of speech in order, with short names',
      { dict: [{ pos: 'noun', terms: ['苹果', '苹果树'] }, { pos: 'Auxiliary verb', terms: ['能'] }] },
      [
        { pos: 'noun', label: 'n.', terms: ['苹果', '苹果树'] },
        { pos: 'Auxiliary verb', label: 'aux.', terms: ['能'] },
      ],
    ],
    ['an unknown part keeps its name', { dict: [{ pos: '名词', terms: ['书'] }] }, [{ pos: '名词', label: '名词', terms: ['书'] }]],
    [
      'parts of another shape and empty terms are left out',
      { dict: [null, 'x', { pos: 1, terms: ['a'] }, { pos: 'verb' }, { pos: 'adverb', terms: ['', 2] }, { pos: 'verb', terms: [3, '跑'] }] },
      [{ pos: 'verb', label: 'v.', terms: ['跑'] }],
    ],
    ['a failure has none', { error: true, dict: [{ pos: 'noun', terms: ['x'] }] }, []],
    ['no dictionary', { content: 'x' }, []],
  ])('%s', (_, entry, want) => {
    expect(meaningsOf(entry)).toEqual(want)
  })
})
