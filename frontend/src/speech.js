import { TTS } from './bridge'

// The audio library loads with the first clip: most starts speak nothing.
const loadHowl = () => import('howler').then((m) => m.Howl)

// One player for the whole page: a new text or request id replaces the clip,
// the same pair toggles pause and play.
export function createSpeechPlayer({ tts = TTS, loadPlayer = loadHowl } = {}) {
  const state = { player: null, text: '', id: '', playing: false }
  let generation = 0

  async function playSpeech(text, id) {
    if (!text) return
    if (state.player && text === state.text && id === state.id) {
      if (state.playing) state.player.pause()
      else state.player.play()
      state.playing = !state.playing
      return
    }
    const mine = ++generation
    if (state.player) {
      state.player.pause()
      state.player.unload()
      state.player = null
      state.playing = false
    }
    let audio
    let Player
    try {
      ;[audio, Player] = await Promise.all([tts(text), loadPlayer()])
    } catch {
      return
    }
    // A later request started while this one waited: its clip wins.
    if (mine !== generation) return
    const player = new Player({
      src: ['data:audio/mp3;base64,' + (audio ?? '')],
      format: ['mp3'],
      onend: () => {
        if (state.player === player) state.playing = false
      },
    })
    player.play()
    state.player = player
    state.playing = true
    state.text = text
    state.id = id
  }

  return { playSpeech, state }
}

const shared = createSpeechPlayer()
export const playSpeech = shared.playSpeech
