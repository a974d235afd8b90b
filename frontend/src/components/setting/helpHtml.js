// Help texts come from the settings document, which the user can edit by
// hand, so they are reduced to a few inert formatting elements before they
// are shown. Links keep only an http(s) address; they are opened by the
// system browser, never inside the window.
const KEPT = new Set(['A', 'B', 'STRONG', 'I', 'EM', 'U', 'BR', 'P', 'SPAN', 'CODE', 'SMALL', 'UL', 'OL', 'LI'])
const DROPPED = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'TEMPLATE', 'NOSCRIPT', 'SVG', 'MATH', 'LINK', 'META', 'BASE', 'FORM', 'TEXTAREA', 'SELECT'])

export function externalHref(href) {
  if (typeof href !== 'string') return ''
  try {
    const url = new URL(href.trim())
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : ''
  } catch {
    return ''
  }
}

function clean(node) {
  for (const child of [...node.childNodes]) {
    if (child.nodeType === 3) continue
    if (child.nodeType !== 1) {
      child.remove()
      continue
    }
    const tag = child.tagName.toUpperCase()
    if (DROPPED.has(tag)) {
      child.remove()
      continue
    }
    clean(child)
    if (!KEPT.has(tag)) {
      child.replaceWith(...child.childNodes)
      continue
    }
    const href = tag === 'A' ? externalHref(child.getAttribute('href')) : ''
    for (const attr of [...child.attributes]) child.removeAttribute(attr.name)
    if (href) child.setAttribute('href', href)
  }
}

export function sanitizeHelpHtml(html) {
  // Template content is inert: nothing in it loads or runs while it is cleaned.
  const template = document.createElement('template')
  template.innerHTML = String(html ?? '')
  clean(template.content)
  return template.innerHTML
}
