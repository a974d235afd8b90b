// One list of the word book page (stars or history): the query typed so far,
// the page shown, and answers that come back out of order. No DOM here.
import { reactive } from 'vue'

export const PAGE_SIZE = 50

// list(query, offset, limit) -> {total, items}; fail(message) shows an error.
export function createBookList({ list, fail = () => {}, delay = 250, pageSize = PAGE_SIZE }) {
  const state = reactive({ query: '', page: 1, total: 0, items: [], loading: false })
  let asked = 0
  let timer = null

  async function load() {
    clearTimeout(timer)
    const mine = ++asked
    state.loading = true
    try {
      const answer = await list(state.query, (state.page - 1) * pageSize, pageSize)
      if (mine !== asked) return
      state.total = Number(answer?.total) || 0
      state.items = Array.isArray(answer?.items) ? answer.items : []
      // Deleting the last entries of the last page leaves the one before.
      const last = Math.max(1, Math.ceil(state.total / pageSize))
      if (!state.items.length && state.page > last) {
        state.page = last
        return load()
      }
    } catch (err) {
      if (mine === asked) fail(String(err))
    } finally {
      if (mine === asked) state.loading = false
    }
  }

  // Filters as the user types: one request once typing pauses, from the first page.
  function search(query) {
    state.query = String(query ?? '')
    clearTimeout(timer)
    timer = setTimeout(() => {
      state.page = 1
      load()
    }, delay)
  }

  function goTo(page) {
    state.page = Math.max(1, Number(page) || 1)
    return load()
  }

  return { state, load, search, goTo, pageSize }
}
