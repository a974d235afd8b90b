import { describe, expect, it } from 'vitest'
import { loadedSettings } from './setting/support/settings.js'
import { logoOf } from '../src/components/logos.js'

// WCAG relative luminance and contrast against white initials.
function contrastWithWhite(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05)
}

describe('service logos', () => {
  const doc = loadedSettings()
  const services = [...doc.transServices, ...doc.ttsServices]

  it('every service of the default document has its own drawn logo, readable', () => {
    const seen = new Map()
    for (const s of doc.transServices) {
      const logo = logoOf(s)
      const key = `${logo.text}|${logo.colour}`
      expect(seen.get(key), `${s.name} looks like ${seen.get(key)}`).toBeUndefined()
      seen.set(key, s.name)
    }
    for (const s of services) expect(contrastWithWhite(logoOf(s).colour), s.name).toBeGreaterThanOrEqual(4.5)
  })

  it('Baidu and Bing differ in initials, colour and shape', () => {
    const [baidu, bing] = ['baidu', 'bing'].map((n) => logoOf(doc.transServices.find((s) => s.name === n)))
    expect(baidu.text).not.toBe(bing.text)
    expect(baidu.colour).not.toBe(bing.colour)
    expect(baidu.shape).not.toBe(bing.shape)
  })

  it.each([
    ['the logo file names the service', { name: 'x', logo: 'images/deepl.PNG' }, 'D'],
    ['a speech entry shares its service logo', { name: 'bing', logo: 'bing.png' }, 'B'],
    ['no logo: the name is enough', { name: 'google' }, 'G'],
    ['the name wins over a shared logo file', { name: 'ollama', logo: 'favicon.ico' }, 'OL'],
    ['unknown service: its first letter', { name: 'llama', logo: 'llama.png' }, 'L'],
    ['unknown service with a Chinese name', { name: '', label: '小译' }, '小'],
  ])('%s', (_, service, text) => {
    const logo = logoOf(service)
    expect(logo.text).toBe(text)
    expect(contrastWithWhite(logo.colour)).toBeGreaterThanOrEqual(4.5)
    expect(logoOf(service)).toEqual(logo)
  })
})
