import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'

// The real bridge module over each window's transport: WebKit's message handler
// on Linux, WebView2's chrome.webview on Windows.
const transports = {
  webkit: (post) => ({ webkit: { messageHandlers: { vesk: { postMessage: post } } } }),
  webview2: (post) => ({ chrome: { webview: { postMessage: post } } }),
}

describe.each(Object.entries(transports))('bridge over %s', (_, make) => {
  let post
  beforeEach(() => {
    vi.resetModules()
    post = vi.fn()
    Object.assign(window, make(post))
  })
  afterEach(() => {
    delete window.webkit
    delete window.chrome
  })

  it('posts a call as text and settles it from the answer script', async () => {
    const bridge = await import('../src/bridge')
    const answer = bridge.GetSettings()
    expect(post).toHaveBeenCalledTimes(1)
    const sent = JSON.parse(post.mock.calls[0][0])
    expect(sent).toMatchObject({ method: 'GetSettings', args: [] })
    window.__vesk.resolve(sent.id, true, { ok: 1 })
    await expect(answer).resolves.toEqual({ ok: 1 })

    const failing = bridge.SwitchListenState(true)
    const second = JSON.parse(post.mock.calls[1][0])
    expect(second.args).toEqual([true])
    window.__vesk.resolve(second.id, false, 'no')
    await expect(failing).rejects.toBe('no')
  })
})

it('rejects calls when neither window provides a transport', async () => {
  vi.resetModules()
  const bridge = await import('../src/bridge')
  await expect(bridge.GetSettings()).rejects.toBe('bridge unavailable')
})
