import { describe, it, expect, vi } from 'vitest'
import { createSpeechPlayer } from '../src/speech'

vi.mock('../src/bridge', () => ({ TTS: vi.fn() }))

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
  const { playSpeech, state } = createSpeechPlayer({ tts, loadPlayer: async () => FakePlayer })
  return { playSpeech, state, tts, made }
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

  it('does nothing for an empty text', async () => {
    const { playSpeech, state, tts, made } = setup()
    await playSpeech('', 'google')
    expect(tts).not.toHaveBeenCalled()
    expect(made).toHaveLength(0)
    expect(state).toMatchObject({ player: null, text: '', id: '', playing: false })
  })

  it('plays the empty address when speech could not be had', async () => {
    const { playSpeech, state, made } = setup(() => '')
    await playSpeech('hello', 'google')
    expect(made[0].opts.src).toEqual(['data:audio/mp3;base64,'])
    expect(state.playing).toBe(true)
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
