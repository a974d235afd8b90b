// Translation direction on the page: the label a card shows and the swap button.

const labelOf = (list, code) => (Array.isArray(list) ? list : []).find((o) => o?.value === code)?.label

// "英语 → 中文" for a result's codes; "" when the back end sent no direction.
export function directionLabel(entry, common) {
  if (!entry || typeof entry.to !== 'string' || !entry.to) return ''
  const from = entry.from
    ? (labelOf(common?.sourceLanguages, entry.from) ?? labelOf(common?.targetLanguages, entry.from) ?? entry.from)
    : (labelOf(common?.sourceLanguages, 'auto') ?? '自动检测')
  const to = labelOf(common?.targetLanguages, entry.to) ?? entry.to
  return `${from} → ${to}`
}

// Exchanges source and target. With the source on "auto" the new target is the
// second language (where a text in the old target would have gone), or the
// first other target when that equals the new source.
export function swapLanguages(common) {
  const target = common.tarLang
  const source = common.srcLang
  let next = source
  if (!source || source === 'auto') {
    next = common.secondLang || 'en'
    if (next === target) {
      next = (common.targetLanguages ?? []).map((o) => o.value).find((v) => v !== target) ?? next
    }
  }
  common.srcLang = target
  common.tarLang = next
}
