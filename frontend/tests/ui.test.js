import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { showToast } from '../src/ui/toast'
import { installTooltips } from '../src/ui/tooltip'

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('go after their time; an undo link runs once and closes its toast at once', () => {
    showToast({ message: '复制成功', duration: 1500 })
    const undo = vi.fn()
    showToast({ message: '已取消收藏', duration: 5000, action: { label: '撤销', onClick: undo } })
    showToast({ type: 'error', message: '<b>x</b>', duration: 0 })
    const shown = () => [...document.querySelectorAll('.vesk-toast')].map((t) => t.textContent)
    expect(shown()).toEqual(['复制成功', '已取消收藏撤销', '<b>x</b>'])
    expect(document.querySelector('.vesk-toast--error').getAttribute('role')).toBe('alert')
    vi.advanceTimersByTime(1500)
    expect(shown()).toEqual(['已取消收藏撤销', '<b>x</b>'])
    const link = document.querySelector('.vesk-toast__action')
    link.click()
    link.click()
    expect(undo).toHaveBeenCalledTimes(1)
    expect(shown()).toEqual(['<b>x</b>'])
    vi.advanceTimersByTime(60000)
    expect(shown()).toEqual(['<b>x</b>'])
  })
})

describe('tooltip', () => {
  const rect = (top, left, h = 20, w = 20) => ({ top, left, bottom: top + h, right: left + w, width: w, height: h })

  it('shows after a hover, moves below when there is no room above, goes on a click', () => {
    vi.useFakeTimers()
    const { element: tip } = installTooltips()
    const button = document.createElement('button')
    button.dataset.tip = '快捷设置'
    button.getBoundingClientRect = () => rect(2, 100)
    document.body.append(button)
    tip.getBoundingClientRect = () => rect(0, 0, 24, 60)
    button.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
    expect(tip.hidden).toBe(true)
    vi.advanceTimersByTime(400)
    expect(tip.hidden).toBe(false)
    expect(tip.textContent).toBe('快捷设置')
    expect(parseInt(tip.style.top)).toBeGreaterThanOrEqual(22) // under the button, not cut off above
    button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))
    expect(tip.hidden).toBe(true)
    // A pointer that leaves before the delay shows nothing.
    button.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }))
    button.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }))
    vi.advanceTimersByTime(1000)
    expect(tip.hidden).toBe(true)
    vi.useRealTimers()
  })
})
