// The star ("收藏") of each card: whether its text and result are saved in the
// word book, saving, and removing with an undo. No DOM here.
import { reactive } from 'vue'

// find(text, result) -> id (0: not saved); star(card) -> id; unstar(id).
// toast(message, undo?) tells the user, offering undo when given; fail(message)
// shows an error (a book held by another program, for one).
export function createStars({ find, star, unstar, toast, fail, delay = 250 }) {
  // Card name -> id of its saved star; 0 or missing: not saved.
  const ids = reactive({})
  const cards = {}
  const timers = {}

  // The card's saveable content changed: card is {text, engine, result, direction,
  // app}, or null while there is nothing to save (waiting, failed, still typing).
  // The lookup waits a moment, so a card updated many times asks once.
  function update(name, card) {
    clearTimeout(timers[name])
    cards[name] = card
    ids[name] = 0
    if (!card) return
    timers[name] = setTimeout(() => {
      find(card.text, card.result).then(
        (id) => {
          if (cards[name] === card) ids[name] = Number(id) || 0
        },
        () => {},
      )
    }, delay)
  }

  async function save(name, card) {
    const time = card.time ?? Date.now()
    const id = Number(await star({ ...card, time }))
    card.time = time
    if (cards[name] === card) ids[name] = id
    return id
  }

  async function toggle(name) {
    const card = cards[name]
    if (!card) return
    const id = ids[name] ?? 0
    try {
      if (id > 0) {
        await unstar(id)
        if (cards[name] === card) ids[name] = 0
        toast('已取消收藏', () => save(name, card).catch((err) => fail(String(err))))
      } else {
        await save(name, card)
        toast('已收藏')
      }
    } catch (err) {
      fail(String(err))
    }
  }

  const saved = (name) => (ids[name] ?? 0) > 0

  return { ids, update, toggle, saved }
}
