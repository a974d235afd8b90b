import { describe, it, expect, vi } from 'vitest'
import { createSpeechPlayer } from '../src/speech'

vi.mock('../src/bridge', () => ({ TTS: vi.fn() }))
vi.mock('../src/ui/toast', () => ({ showToast: vi.fn() }))

// Records what the page asks of the audio player.
function fakePlayerClass() {
  const made = []
  class FakePlayer {
    constructor(opts) {
      this.opts = opts
      this.calls = []
      made.push(this)
    }
    play() { this.calls.push('play') }
    pause() { this.calls.push('pause') }
    unload() { this.calls.push('unload') }
    finish() { this.opts.onend() }
  }
  return { FakePlayer, made }
}

function setup(answer = (t) => 'B64:' + t) {
  const { FakePlayer, made } = fakePlayerClass()
  const tts = vi.fn(async (t) => answer(t))
  const fail = vi.fn()
  const { playSpeech, state } = createSpeechPlayer({ tts, loadPlayer: async () => FakePlayer, fail })
  return { playSpeech, state, tts, made, fail }
}

describe('speech player', () => {
  it('fetches and plays, then pauses, then resumes the same clip; another id fetches again', async () => {
    const { playSpeech, state, tts, made } = setup()
    await playSpeech('hello', 'google')
    expect(tts).toHaveBeenCalledTimes(1)
    expect(made).toHaveLength(1)
    expect(made[0].opts.src).toEqual(['data:audio/mp3;base64,B64:hello'])
    expect(made[0].opts.format).toEqual(['mp3'])
    expect(made[0].calls).toEqual(['play'])
    expect(state.playing).toBe(true)

    await playSpeech('hello', 'google')
    expect(made[0].calls).toEqual(['play', 'pause'])
    expect(state.playing).toBe(false)

    await playSpeech('hello', 'google')
    expect(made[0].calls).toEqual(['play', 'pause', 'play'])
    expect(state.playing).toBe(true)
    expect(tts).toHaveBeenCalledTimes(1)

    await playSpeech('hello', 'deepl')
    expect(tts).toHaveBeenCalledTimes(2)
    expect(made).toHaveLength(2)
    expect(made[0].calls.slice(-2)).toEqual(['pause', 'unload'])
    expect(made[1].calls).toEqual(['play'])
    expect(state.id).toBe('deepl')
  })

  it('starts again after the clip ended', async () => {
    const { playSpeech, state, made } = setup()
    await playSpeech('hi', 'pronounce')
    made[0].finish()
    expect(state.playing).toBe(false)
    await playSpeech('hi', 'pronounce')
    expect(made).toHaveLength(1)
    expect(made[0].calls).toEqual(['play', 'play'])
    expect(state.playing).toBe(true)
  })

  // Each way speech cannot happen says why, and nothing shows as playing.
  it.each([
    ['an empty text', '', () => 'B64', '没有可朗读的文字'],
    ['no audio from the service', 'hello', () => '', '朗读失败：语音服务没有返回声音，请检查网络或代理'],
    ['a refused call', 'hello', () => Promise.reject('bridge unavailable'), '朗读失败：bridge unavailable'],
  ])('%s: says why, plays nothing', async (_, text, answer, message) => {
    const { playSpeech, state, made, fail } = setup(answer)
    await playSpeech(text, 'google')
    expect(made).toHaveLength(0)
    expect(fail.mock.calls).toEqual([[message]])
    expect(state).toMatchObject({ playing: false, loading: false })
  })

  it('shows the clip loading, then playing, under its id; a clip that cannot play says so', async () => {
    let release
    const { playSpeech, state, made, fail } = setup(() => new Promise((r) => (release = () => r('A'))))
    const asked = playSpeech('hello', 'bing')
    await Promise.resolve()
    expect(state).toMatchObject({ id: 'bing', loading: true, playing: false })
    release()
    await asked
    expect(state).toMatchObject({ id: 'bing', loading: false, playing: true })
    made[0].opts.onplayerror()
    expect(state.playing).toBe(false)
    expect(fail.mock.calls).toEqual([['朗读失败：系统无法播放声音']])
  })

  it('keeps only the clip asked for last when answers overlap', async () => {
    let release
    const { playSpeech, state, made } = setup((t) =>
      t === 'slow' ? new Promise((r) => (release = () => r('S'))) : 'F',
    )
    const first = playSpeech('slow', 'a')
    await playSpeech('fast', 'b')
    release()
    await first
    expect(made).toHaveLength(1)
    expect(state.text).toBe('fast')
  })
})
