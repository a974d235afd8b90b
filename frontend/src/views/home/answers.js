// What a card shows for an engine's answer, and which answer is copied when
// "自动复制译文" is on. No DOM here.
import { engineOf, requiredMembers } from '../../engines'

// Labels of the required credentials the service's form leaves empty.
export function missingCredentials(service) {
  const required = requiredMembers(engineOf(service))
  const fields = service?.sections?.form ?? []
  const form = service?.form ?? {}
  return required
    .filter((member) => !String(form[member] ?? '').trim())
    .map((member) => fields.find((f) => f.value === member)?.label ?? member)
}

// Joins pieces of a sentence, with a space where Latin text meets Chinese.
function sentence(...pieces) {
  const latin = /[A-Za-z0-9]/
  return pieces.reduce((out, piece) => {
    if (!out || !piece) return out + piece
    const gap = latin.test(out.at(-1)) !== latin.test(piece[0]) ? ' ' : ''
    return out + gap + piece
  }, '')
}

// The line for an answer the service refused, by its HTTP status.
function statusLine(status) {
  if (status >= 500) return '服务繁忙，请稍后重试'
  if (status >= 400) return '请求被服务拒绝'
  return '服务的回答有误'
}

// A message already written for the user: one short line, mostly Chinese.
// Raw answers that merely quote a Chinese word are not.
function userSentence(detail) {
  const line = detail.replace(/^error[:：]\s*/i, '').trim()
  if (!line || line.length > 60 || /[\r\n]/.test(line)) return ''
  const han = line.match(/\p{Script=Han}/gu)?.length ?? 0
  const word = line.match(/[\p{L}\p{N}]/gu)?.length ?? 0
  return han > 0 && han * 2 >= word ? line : ''
}

// The line for each kind of failure the back end names (the entry's "kind"):
// (failure, service) => { summary, toSettings }, or null to fall back on the text.
const KIND_LINES = {
  timeout: () => ({ summary: '请求超时' }),
  stall: () => ({ summary: '请求超时' }),
  network: () => ({ summary: '网络连接失败' }),
  proxy: (f) => ({ summary: f.proxy ? `代理无法连接：${f.proxy}` : '代理无法连接' }),
  tooLarge: () => ({ summary: '服务的回答过大，已放弃' }),
  aborted: () => ({ summary: '请求已中止' }),
  auth: (f) => ({ summary: `密钥无效或无权访问 (${f.status})`, toSettings: true }),
  rateLimit: (f) => ({ summary: `请求太频繁，请稍后重试 (${f.status})` }),
  status: (f) => ({ summary: `${statusLine(f.status)} (${f.status})` }),
  unsupportedTarget: (f, service) => ({ summary: `${service?.label ?? '该服务'}不支持此目标语言（${f.to ?? ''}）` }),
  unsupportedSource: (f, service) => ({ summary: `${service?.label ?? '该服务'}不支持此源语言（${f.from ?? ''}）` }),
  sealedCredential: () => ({ summary: '凭据无法解密，请重新填写', toSettings: true }),
}

// The short line for a failed answer: { summary, detail, toSettings }. failure is
// the card's entry ({ kind, status, proxy, from, to }). A service missing its
// credentials is told so whatever the error says, with the way to its form; a
// failure of a known kind gets its line; a short Chinese message is shown as it is.
export function errorSummary(text, service, failure = {}) {
  const detail = String(text ?? '')
  const missing = missingCredentials(service)
  if (missing.length) {
    const names = missing.flatMap((label, i) => (i ? ['和', label] : [label]))
    return { summary: sentence('未填写', service.label ?? service.name, '的', ...names), detail, toSettings: true }
  }
  const line = KIND_LINES[failure?.kind]?.(failure, service)
  if (line) return { summary: line.summary, detail, toSettings: line.toSettings === true }
  return { summary: userSentence(detail) || '翻译失败', detail, toSettings: false }
}

// Short names for the parts of speech a dictionary answer names.
const POS_LABELS = {
  noun: 'n.',
  verb: 'v.',
  adjective: 'adj.',
  adverb: 'adv.',
  pronoun: 'pron.',
  preposition: 'prep.',
  conjunction: 'conj.',
  interjection: 'int.',
  abbreviation: 'abbr.',
  article: 'art.',
  numeral: 'num.',
  number: 'num.',
  'auxiliary verb': 'aux.',
  particle: 'part.',
  prefix: 'pref.',
  suffix: 'suf.',
  phrase: 'phr.',
}

// A single word's meanings as the card lists them under the translation:
// [{ pos, label, terms }]. Empty for failures and for answers without any.
export function meaningsOf(entry) {
  if (entry?.error === true || !Array.isArray(entry?.dict)) return []
  return entry.dict
    .filter((part) => part && typeof part.pos === 'string' && Array.isArray(part.terms))
    .map((part) => ({
      pos: part.pos,
      label: POS_LABELS[part.pos.trim().toLowerCase()] ?? part.pos,
      terms: part.terms.filter((t) => typeof t === 'string' && t !== ''),
    }))
    .filter((part) => part.terms.length > 0)
}

// One translation round's automatic copy: the first answer to arrive is copied,
// answers arriving together go in card order, failures never count.
export function createAutoCopy() {
  let done = true
  return {
    start() {
      done = false
    },
    // entries: the answers of one delivery; order: card names in card order.
    // Returns the text to copy, or null.
    pick(entries, order) {
      if (done) return null
      // A streamed answer is copied once it is whole.
      const ok = entries.filter((e) => !e.error && e.final !== false && String(e.content ?? '') !== '')
      if (!ok.length) return null
      const rank = (e) => {
        const i = order.indexOf(e.name)
        return i < 0 ? order.length : i
      }
      ok.sort((a, b) => rank(a) - rank(b))
      done = true
      return ok[0].content
    },
  }
}
