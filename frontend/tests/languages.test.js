import { describe, it, expect } from 'vitest'
import { directionLabel, swapLanguages } from '../src/views/home/languages'

const lists = {
  sourceLanguages: [
    { label: '自动检测', value: 'auto' },
    { label: '中文', value: 'zh' },
    { label: '英语', value: 'en' },
  ],
  targetLanguages: [
    { label: '中文', value: 'zh' },
    { label: '繁体中文', value: 'zh-Hant' },
    { label: '英语', value: 'en' },
    { label: '日语', value: 'ja' },
  ],
}

describe('direction label', () => {
  it.each([
    ['detected source', { from: 'en', to: 'zh' }, '英语 → 中文'],
    ['target only in the target list', { from: 'zh', to: 'zh-Hant' }, '中文 → 繁体中文'],
    ['source only in the target list', { from: 'ja', to: 'zh' }, '日语 → 中文'],
    ['undetected source', { from: '', to: 'en' }, '自动检测 → 英语'],
    ['code without a label', { from: 'ko', to: 'xx' }, 'ko → xx'],
    ['no direction sent', { content: 'x' }, ''],
  ])('%s', (_, entry, want) => {
    expect(directionLabel(entry, lists)).toBe(want)
  })
})

describe('swap', () => {
  it.each([
    ['chosen pair', { srcLang: 'en', tarLang: 'zh' }, ['zh', 'en']],
    ['auto goes to the second language', { srcLang: 'auto', tarLang: 'zh', secondLang: 'ja' }, ['zh', 'ja']],
    ['auto without a second language', { srcLang: 'auto', tarLang: 'zh' }, ['zh', 'en']],
    ['second language equal to the target', { srcLang: 'auto', tarLang: 'en', secondLang: 'en' }, ['en', 'zh']],
  ])('%s', (_, common, [src, tar]) => {
    const c = { ...lists, ...common }
    swapLanguages(c)
    expect([c.srcLang, c.tarLang]).toEqual([src, tar])
  })
})
