// What a card shows for an engine's answer, and which answer is copied when
// "自动复制译文" is on. No DOM here.

// Credentials a service cannot work without, by form member.
const REQUIRED_CREDENTIALS = {
  baidu: ['id', 'key'],
  vesk: ['id', 'key'],
}

// Labels of the required credentials the service's form leaves empty.
export function missingCredentials(service) {
  const required = REQUIRED_CREDENTIALS[service?.name] ?? []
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

const STATUS_TEXT = [
  [(s) => s === 401 || s === 403, '密钥无效或无权访问'],
  [(s) => s === 429, '请求太频繁，请稍后重试'],
  [(s) => s >= 500, '服务繁忙，请稍后重试'],
  [(s) => s >= 400, '请求被服务拒绝'],
]

// The back end's own message for a credential it cannot unseal (another
// machine's settings file, a changed key): only filling it in again helps.
const SEALED_CREDENTIAL = /凭据无法解密/

// A message already written for the user: one short line, mostly Chinese.
// Raw answers that merely quote a Chinese word are not.
function userSentence(detail) {
  const line = detail.replace(/^error[:：]\s*/i, '').trim()
  if (!line || line.length > 60 || /[\r\n]/.test(line)) return ''
  const han = line.match(/\p{Script=Han}/gu)?.length ?? 0
  const word = line.match(/[\p{L}\p{N}]/gu)?.length ?? 0
  return han > 0 && han * 2 >= word ? line : ''
}

const NETWORK = /could ?n[o']t (connect|resolve)|failed to connect|connection (refused|reset)|network is unreachable|resolve host|ssl|tls|certificate/i
const TIMEOUT = /timed? ?out|timeout|no data for \d+ s/i

// The short line for a failed answer: { summary, detail, toSettings }. A
// service missing its credentials is told so whatever the error says, with
// the way to its form; a short Chinese message is shown as it is.
export function errorSummary(text, service) {
  const detail = String(text ?? '')
  const missing = missingCredentials(service)
  if (missing.length) {
    const names = missing.flatMap((label, i) => (i ? ['和', label] : [label]))
    return { summary: sentence('未填写', service.label ?? service.name, '的', ...names), detail, toSettings: true }
  }
  const status = /^(\d{3})\n/.exec(detail) ?? /\bstatus:? (\d{3})\b/i.exec(detail)
  if (status) {
    const code = Number(status[1])
    const entry = STATUS_TEXT.find(([test]) => test(code))
    if (entry) return { summary: `${entry[1]} (${code})`, detail, toSettings: code === 401 || code === 403 }
  }
  const language = /不支持的(目标语言|源语言)：(\S*)/.exec(detail)
  if (language) return { summary: `${service?.label ?? '该服务'}不支持此${language[1]}（${language[2]}）`, detail, toSettings: false }
  if (TIMEOUT.test(detail)) return { summary: '请求超时', detail, toSettings: false }
  if (NETWORK.test(detail)) return { summary: '网络连接失败', detail, toSettings: false }
  const line = userSentence(detail)
  if (line) return { summary: line, detail, toSettings: SEALED_CREDENTIAL.test(line) }
  return { summary: '翻译失败', detail, toSettings: false }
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
