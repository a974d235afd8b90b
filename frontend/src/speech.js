import { markRaw, reactive } from 'vue'
import { TTS } from './bridge'
import { showToast } from './ui/toast'

// The audio library loads with the first clip: most starts speak nothing.
const loadHowl = () => import('howler').then((m) => m.Howl)

const speechFailed = (message) => showToast({ type: 'error', duration: 4000, message })

// One player for the whole page: a new text or request id replaces the clip,
// the same pair toggles pause and play. The state is reactive: buttons show the
// clip that is loading or playing (state.id). fail(message) says why nothing plays.
export function createSpeechPlayer({ tts = TTS, loadPlayer = loadHowl, fail = speechFailed } = {}) {
  const state = reactive({ player: null, text: '', id: '', playing: false, loading: false })
  let generation = 0

  async function playSpeech(text, id) {
    if (!text) {
      fail('没有可朗读的文字')
      return
    }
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
    state.id = id
    state.text = ''
    state.loading = true
    try {
      ;[audio, Player] = await Promise.all([tts(text), loadPlayer()])
    } catch (err) {
      if (mine === generation) {
        state.loading = false
        fail('朗读失败：' + String(err || '语音服务不可用'))
      }
      return
    }
    // A later request started while this one waited: its clip wins.
    if (mine !== generation) return
    state.loading = false
    if (!audio) {
      fail('朗读失败：语音服务没有返回声音，请检查网络或代理')
      return
    }
    const stopped = () => {
      if (state.player === player) state.playing = false
    }
    const player = markRaw(
      new Player({
        src: ['data:audio/mp3;base64,' + audio],
        format: ['mp3'],
        onend: stopped,
        onloaderror: () => {
          stopped()
          fail('朗读失败：无法播放语音服务返回的声音')
        },
        onplayerror: () => {
          stopped()
          fail('朗读失败：系统无法播放声音')
        },
      }),
    )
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
export const speechState = shared.state
