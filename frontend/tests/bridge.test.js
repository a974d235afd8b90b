import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'

// The fixed function the GTK window calls with each message (backend/shell/bridge.h).
function deliverFunction() {
  const header = readFileSync(resolve(__dirname, '../../backend/shell/bridge.h'), 'utf8')
  const literal = header.match(/kDeliverFunction\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/)[1]
  const body = [...literal.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join('')
  return new Function('message', body)
}

// The real bridge module over each window's transport: WebKit's message handler
// on Linux, WebView2's chrome.webview on Windows. deliver hands the page a message
// (["resolve", id, ok, value] or ["dispatch", name, args]) as that window does.
const transports = {
  webkit: (post) => {
    const fixed = deliverFunction()
    return {
      globals: { webkit: { messageHandlers: { vesk: { postMessage: post } } } },
      deliver: (message) => fixed(JSON.stringify(message)),
    }
  },
  webview2: (post) => {
    const webview = Object.assign(new EventTarget(), { postMessage: post })
    return {
      globals: { chrome: { webview } },
      deliver: (message) => webview.dispatchEvent(new MessageEvent('message', { data: message })),
    }
  },
}

describe.each(Object.entries(transports))('bridge over %s', (_, make) => {
  let post
  let deliver
  beforeEach(() => {
    vi.resetModules()
    post = vi.fn()
    const transport = make(post)
    Object.assign(window, transport.globals)
    deliver = transport.deliver
  })
  afterEach(() => {
    delete window.webkit
    delete window.chrome
  })

  it('posts a call as text and settles it from the delivered answer', async () => {
    const bridge = await import('../src/bridge')
    const answer = bridge.GetSettings()
    expect(post).toHaveBeenCalledTimes(1)
    const sent = JSON.parse(post.mock.calls[0][0])
    expect(sent).toMatchObject({ method: 'GetSettings', args: [] })
    deliver(['resolve', sent.id, true, { ok: 1 }])
    await expect(answer).resolves.toEqual({ ok: 1 })

    const failing = bridge.SwitchListenState(true)
    const second = JSON.parse(post.mock.calls[1][0])
    expect(second.args).toEqual([true])
    deliver(['resolve', second.id, false, 'no'])
    await expect(failing).rejects.toBe('no')
  })

  it('hands delivered events to their listeners and ignores what is not a message', async () => {
    const bridge = await import('../src/bridge')
    const got = []
    bridge.EventsOn('pronounce', (text) => got.push(text))
    deliver(['resolve', JSON.parse(post.mock.calls[0][0]).id, true, null])
    deliver(['dispatch', 'pronounce', ['世界']])
    deliver(['dispatch', 'other', ['x']])
    deliver(['unknown', 1])
    expect(got).toEqual(['世界'])
  })
})

it('rejects calls when neither window provides a transport', async () => {
  vi.resetModules()
  const bridge = await import('../src/bridge')
  await expect(bridge.GetSettings()).rejects.toBe('bridge unavailable')
})
