// Service logos drawn by the page: each service's own colour and initials, so
// services sharing a first letter (Baidu, Bing) differ at a glance.

// Every colour keeps white initials at 4.5:1 or more (WCAG AA).
// Keyed by service name, else by the stem of the document's `logo` (several
// entries share a logo file). shape: 'disc' or 'square'.
const LOGOS = {
  google: { text: 'G', colour: '#1a73e8', shape: 'disc' },
  deepl: { text: 'D', colour: '#0f2b46', shape: 'square' },
  baidu: { text: 'BD', colour: '#2932e1', shape: 'disc' },
  bing: { text: 'B', colour: '#00796b', shape: 'square' },
  transmart: { text: 'TM', colour: '#0052d9', shape: 'square' },
  vesk: { text: 'V', colour: '#1976d2', shape: 'disc' },
  openai: { text: 'AI', colour: '#0e7a5f', shape: 'square' },
  ollama: { text: 'OL', colour: '#37474f', shape: 'square' },
  anthropic: { text: 'AN', colour: '#8a4b2a', shape: 'square' },
  youdao: { text: 'YD', colour: '#d32f2f', shape: 'disc' },
  caiyun: { text: 'CY', colour: '#5e35b1', shape: 'disc' },
  ciba: { text: 'CB', colour: '#c62828', shape: 'square' },
  glosbe: { text: 'GL', colour: '#bf360c', shape: 'disc' },
  huoshan: { text: 'HS', colour: '#c43e00', shape: 'square' },
  papago: { text: 'P', colour: '#00843d', shape: 'disc' },
  xiaoniu: { text: 'XN', colour: '#00695c', shape: 'disc' },
  tesseract: { text: 'OCR', colour: '#455a64', shape: 'square' },
}

const FALLBACK_COLOURS = ['#1565c0', '#6a1b9a', '#2e7d32', '#ad1457', '#4e342e', '#37474f', '#c62828', '#00695c']

function stem(logo) {
  return String(logo ?? '')
    .replace(/^.*\//, '')
    .replace(/\.[^.]*$/, '')
    .toLowerCase()
}

// { text, colour, shape } for a service entry ({name, label, logo}).
export function logoOf(service) {
  const known = LOGOS[String(service?.name ?? '').toLowerCase()] ?? LOGOS[stem(service?.logo)]
  if (known) return known
  const name = String(service?.name || service?.label || '?')
  let hash = 0
  for (const ch of name) hash = (hash * 31 + ch.codePointAt(0)) >>> 0
  const first = [...name][0] ?? '?'
  return { text: first.toUpperCase(), colour: FALLBACK_COLOURS[hash % FALLBACK_COLOURS.length], shape: 'disc' }
}
