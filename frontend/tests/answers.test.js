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
  it.each([
    ['503 from a JSON post', '503\nJsonParam:{}\nResponse:busy', '服务繁忙，请稍后重试 (503)', false],
    ['403 points to the keys', '403\nJsonParam:{}\nResponse:', '密钥无效或无权访问 (403)', true],
    ['429', '429\nJsonParam:{}\nResponse:', '请求太频繁，请稍后重试 (429)', false],
    ['other 4xx', '404\nJsonParam:{}\nResponse:', '请求被服务拒绝 (404)', false],
    ['refused connection', 'Post "http://x": Failed to connect to x port 1: Connection refused', '网络连接失败', false],
    ['unknown host', 'Get "http://x": Could not resolve host: x', '网络连接失败', false],
    ['time-out', 'Post "http://x": Operation timed out after 30000 milliseconds', '请求超时', false],
    ['stalled transfer', 'Post "http://x": no data for 30 s, gave up', '请求超时', false],
    ['unsupported target', 'error：不支持的目标语言：zh-Hant', '必应翻译不支持此目标语言（zh-Hant）', false],
    ['unsupported source', 'error：不支持的源语言：es', '必应翻译不支持此源语言（es）', false],
    ['anything else', 'unexpected answer: {}', '翻译失败', false],
    ['a credential that could not be unsealed leads to its form', '凭据无法解密，请重新填写', '凭据无法解密，请重新填写', true],
    ['a short Chinese line is shown as it is', 'error：没有翻译结果', '没有翻译结果', false],
    ['a service\'s own short sentence', 'error：余额不足，请充值后再试', '余额不足，请充值后再试', false],
    ['mostly Chinese with a Latin word', 'error：解析json错误', '解析json错误', false],
    ['a long Chinese text is not a line', 'error：' + '服务返回了一段很长的说明'.repeat(6), '翻译失败', false],
    ['two lines are not a line', 'error：没有结果\n第二行', '翻译失败', false],
    ['a raw answer with a Chinese word in it', 'error：{"error_code":"52003","error_msg":"未授权用户"}', '翻译失败', false],
  ])('%s', (_, text, summary, toSettings) => {
    expect(errorSummary(text, bing)).toEqual({ summary, detail: text, toSettings })
  })

  it('a missing credential wins over the transport error and names the empty fields', () => {
    const text = 'Post "http://x": Failed to connect'
    expect(errorSummary(text, baidu({ id: '', key: '' })).summary).toBe('未填写百度翻译的 APP ID 和密钥')
    expect(errorSummary(text, baidu({ id: '2015', key: ' ' })).summary).toBe('未填写百度翻译的密钥')
    expect(errorSummary(text, baidu({ id: '2015', key: 'k' }))).toEqual({
      summary: '网络连接失败',
      detail: text,
      toSettings: false,
    })
  })

  it('services without required credentials never report them missing', () => {
    expect(missingCredentials(bing)).toEqual([])
    expect(missingCredentials({ name: 'deepl', form: { key: '' } })).toEqual([])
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
