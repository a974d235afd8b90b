// The proxy field's check: what the network layer can use, or why not.
const SCHEMES = ['http', 'https', 'socks4', 'socks4a', 'socks5', 'socks5h']

// '' for a usable address; otherwise the reason, for the field.
export function proxyProblem(text) {
  const url = String(text ?? '').trim()
  if (!url) return '请填写代理地址，例如 http://127.0.0.1:7890'
  const m = /^([a-z][a-z0-9+.-]*):\/\/(?:[^@/\s]+@)?(\[[0-9a-f:.]+\]|[^\s:/?#@[\]]+)(?::(\d+))?\/?$/i.exec(url)
  if (!m) return '代理地址的格式不对，应为 协议://主机:端口，例如 http://127.0.0.1:7890'
  if (!SCHEMES.includes(m[1].toLowerCase())) return `不支持的代理协议 ${m[1]}，可用 http、https、socks4、socks5`
  if (m[3] !== undefined && (Number(m[3]) < 1 || Number(m[3]) > 65535)) return '端口应在 1 到 65535 之间'
  return ''
}
