// Which answer each card shows: the one of the newest round it was asked for.
// The back end numbers every text it sends to the engines (a round, growing)
// and gives each "updateTransContent" entry its round; a slow engine's answer
// to an older text must not fill the card of a newer one. No DOM here.

export function createRounds() {
  // The highest round seen anywhere: a text sent from now on gets a higher one.
  let latest = 0
  // Card name -> the lowest round it takes; the text it was asked about.
  const floor = {}
  const texts = {}

  const see = (round) => {
    if (round > latest) latest = round
  }

  return {
    // The cards are asked about text, in a round not known yet (the page's own
    // request, or a text the back end put in the box).
    ask(names, text) {
      for (const name of names) {
        floor[name] = latest + 1
        texts[name] = text
      }
    },
    // The round the back end gave a request of the page for these cards.
    bind(names, round) {
      if (!Number.isSafeInteger(round) || round <= 0) return
      see(round)
      for (const name of names) floor[name] = Math.max(floor[name] ?? 0, round)
    },
    // True when entry belongs to its card's round; a newer round from now on is
    // the card's. Entries without a round are taken.
    take(entry) {
      const round = entry?.round
      if (!Number.isSafeInteger(round)) return true
      see(round)
      if (round < (floor[entry.name] ?? 0)) return false
      floor[entry.name] = round
      return true
    },
    // The text the card's answers are about, once it was asked.
    textOf: (name) => texts[name],
  }
}
