import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createStars } from '../src/views/home/stars.js'
import { createBookList } from '../src/views/setting/bookList.js'

const card = (result = '好天气') => ({ text: 'nice weather', engine: 'bing', result, direction: 'en→zh', app: '' })
const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
}

// A book held in memory with the back end's rules: one star per text and result.
function fakeBook() {
  const saved = new Map()
  let next = 1
  return {
    saved,
    find: vi.fn(async (text, result) => saved.get(`${text}\n${result}`)?.id ?? 0),
    star: vi.fn(async (c) => {
      const key = `${c.text}\n${c.result}`
      if (!saved.has(key)) saved.set(key, { ...c, id: next++ })
      return saved.get(key).id
    }),
    unstar: vi.fn(async (id) => {
      for (const [k, v] of saved) if (v.id === id) saved.delete(k)
    }),
  }
}

describe('card stars', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  function setup(book = fakeBook()) {
    const toasts = []
    const errors = []
    const stars = createStars({
      ...book,
      toast: (message, undo) => toasts.push({ message, undo }),
      fail: (message) => errors.push(message),
    })
    return { book, stars, toasts, errors }
  }

  it('a card already saved shows filled once its answer settles, asking once for many updates', async () => {
    const { book, stars } = setup()
    book.saved.set('nice weather\n好天气', { id: 7 })
    for (const partial of ['好', '好天', '好天气']) stars.update('bing', card(partial))
    expect(stars.saved('bing')).toBe(false)
    await vi.advanceTimersByTimeAsync(300)
    expect(book.find).toHaveBeenCalledTimes(1)
    expect(book.find).toHaveBeenCalledWith('nice weather', '好天气')
    expect(stars.saved('bing')).toBe(true)
  })

  it('a late answer for an older result does not mark the newer one', async () => {
    const book = fakeBook()
    let release
    book.find.mockImplementationOnce(() => new Promise((r) => (release = r)))
    const { stars } = setup(book)
    stars.update('bing', card('旧'))
    await vi.advanceTimersByTimeAsync(300)
    stars.update('bing', card('新'))
    release(5)
    await settle()
    expect(stars.saved('bing')).toBe(false)
  })

  it('star, unstar, undo: one entry throughout, the undo restores its time', async () => {
    const { book, stars, toasts } = setup()
    stars.update('bing', card())
    await vi.advanceTimersByTimeAsync(300)
    await stars.toggle('bing')
    expect(stars.saved('bing')).toBe(true)
    expect(toasts.at(-1)).toEqual({ message: '已收藏', undo: undefined })
    const first = [...book.saved.values()][0]
    expect(first).toMatchObject({ text: 'nice weather', engine: 'bing', result: '好天气', direction: 'en→zh' })

    await stars.toggle('bing')
    expect(stars.saved('bing')).toBe(false)
    expect(book.saved.size).toBe(0)
    expect(toasts.at(-1).message).toBe('已取消收藏')
    await toasts.at(-1).undo()
    expect(stars.saved('bing')).toBe(true)
    expect(book.saved.size).toBe(1)
    expect([...book.saved.values()][0].time).toBe(first.time)
  })

  it('nothing to save: no star call; a failing book shows its message and stays unsaved', async () => {
    const book = fakeBook()
    const { stars, errors } = setup(book)
    stars.update('deepl', null)
    await stars.toggle('deepl')
    expect(book.star).not.toHaveBeenCalled()

    book.star.mockRejectedValueOnce('单词本正被其他程序占用，请关闭占用它的程序后重试')
    stars.update('bing', card())
    await stars.toggle('bing')
    expect(errors).toEqual(['单词本正被其他程序占用，请关闭占用它的程序后重试'])
    expect(stars.saved('bing')).toBe(false)
  })
})

describe('word book list', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  // total entries named e<n>, newest first, filtered by substring.
  function backend(total) {
    const all = Array.from({ length: total }, (_, i) => ({ id: total - i, text: `e${total - i}` }))
    return vi.fn(async (query, offset, limit) => {
      const hits = all.filter((e) => e.text.includes(query))
      return { total: hits.length, items: hits.slice(offset, offset + limit) }
    })
  }

  it('typing asks once after a pause, from the first page', async () => {
    const list = backend(100000)
    const book = createBookList({ list })
    await book.load()
    await book.goTo(3)
    expect(list).toHaveBeenLastCalledWith('', 100, 50)
    expect(book.state.items[0].text).toBe('e99900')

    for (const q of ['9', '99', '999']) book.search(q)
    await vi.advanceTimersByTimeAsync(100)
    expect(list).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(300)
    expect(list).toHaveBeenCalledTimes(3)
    expect(list).toHaveBeenLastCalledWith('999', 0, 50)
    expect(book.state.page).toBe(1)
    expect(book.state.items.every((e) => e.text.includes('999'))).toBe(true)
  })

  it('an older answer arriving last is dropped', async () => {
    const answers = []
    const list = vi.fn(() => new Promise((r) => answers.push(r)))
    const book = createBookList({ list })
    book.load()
    book.search('new')
    await vi.advanceTimersByTimeAsync(300)
    answers[1]({ total: 1, items: [{ id: 2, text: 'new' }] })
    answers[0]({ total: 9, items: [{ id: 1, text: 'old' }] })
    await settle()
    expect(book.state.items).toEqual([{ id: 2, text: 'new' }])
    expect(book.state.total).toBe(1)
    expect(book.state.loading).toBe(false)
  })

  it('emptying the last page goes back to the page before', async () => {
    let total = 101
    const list = vi.fn(async (q, offset, limit) => ({
      total,
      items: Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => ({ id: offset + i })),
    }))
    const book = createBookList({ list })
    await book.goTo(3)
    expect(book.state.items).toHaveLength(1)
    total = 100
    await book.load()
    expect(book.state.page).toBe(2)
    expect(book.state.items).toHaveLength(50)
  })

  it('a failing book is reported, not thrown', async () => {
    const fail = vi.fn()
    const book = createBookList({ list: vi.fn().mockRejectedValue('单词本正被其他程序占用'), fail })
    await book.load()
    expect(fail).toHaveBeenCalledWith('单词本正被其他程序占用')
    expect(book.state.loading).toBe(false)
  })
})
