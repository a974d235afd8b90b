// One tooltip for the whole page: any element with data-tip shows its text
// after a short hover, placed by data-tip-placement ("top", "bottom", "right")
// and kept inside the window. It lives in <body>, so a scrolling list never
// clips it.
const DELAY_MS = 400
const GAP = 6

export function installTooltips(doc = document) {
  const tip = doc.createElement('div')
  tip.className = 'vesk-tip'
  tip.setAttribute('role', 'tooltip')
  tip.hidden = true
  doc.body.appendChild(tip)
  let owner = null
  let timer = 0

  function hide() {
    clearTimeout(timer)
    owner = null
    tip.hidden = true
  }

  function place(el) {
    const r = el.getBoundingClientRect()
    tip.hidden = false
    const t = tip.getBoundingClientRect()
    const room = { w: doc.defaultView.innerWidth, h: doc.defaultView.innerHeight }
    let where = el.dataset.tipPlacement || 'top'
    if (where === 'top' && r.top - t.height - GAP < 0) where = 'bottom'
    else if (where === 'bottom' && r.bottom + t.height + GAP > room.h) where = 'top'
    else if (where === 'right' && r.right + t.width + GAP > room.w) where = 'bottom'
    let x = where === 'right' ? r.right + GAP : r.left + r.width / 2 - t.width / 2
    let y =
      where === 'top' ? r.top - t.height - GAP : where === 'bottom' ? r.bottom + GAP : r.top + r.height / 2 - t.height / 2
    x = Math.max(4, Math.min(x, room.w - t.width - 4))
    y = Math.max(4, Math.min(y, room.h - t.height - 4))
    tip.style.left = `${Math.round(x)}px`
    tip.style.top = `${Math.round(y)}px`
  }

  doc.addEventListener('mouseover', (e) => {
    const el = e.target?.closest?.('[data-tip]')
    if (el === owner) return
    hide()
    if (!el || !el.dataset.tip) return
    owner = el
    timer = setTimeout(() => {
      if (owner !== el || !el.isConnected) return
      tip.textContent = el.dataset.tip
      place(el)
    }, DELAY_MS)
  })
  doc.addEventListener('mouseout', (e) => {
    if (owner && !owner.contains(e.relatedTarget)) hide()
  })
  // A click, a key or a scroll ends the hover's meaning.
  doc.addEventListener('mousedown', hide, true)
  doc.addEventListener('keydown', hide, true)
  doc.addEventListener('scroll', hide, true)
  return { hide, element: tip }
}
