import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { bridge, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

vi.setConfig({ testTimeout: 60000 })
vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const WordBook = (await import('../../src/views/setting/WordBook.vue')).default

const star = (id, text, result) => ({ id, text, engine: 'bing', result, direction: 'en→zh', app: '', time: id * 1000 })
const pause = (ms) => new Promise((r) => setTimeout(r, ms))

describe('word book page', () => {
  let wrapper
  let router
  let playSpeech
  beforeEach(async () => {
    resetBridge()
    document.body.innerHTML = ''
    bridge.ListStars.mockImplementation(async (q) => {
      const all = [star(2, 'good night', '晚安'), star(1, 'good morning', '早上好')]
      const hits = all.filter((s) => s.text.includes(q) || s.result.includes(q))
      return { total: hits.length, items: hits }
    })
    bridge.ListHistory.mockResolvedValue({
      total: 1,
      items: [{ id: 9, text: 'apple', direction: '', app: 'gedit', time: 5, results: [{ engine: 'google', result: '苹果' }, { engine: 'bing', result: '苹果公司' }] }],
    })
    router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: '/', component: { template: '<div />' } },
        { path: '/setting/book', component: WordBook },
      ],
    })
    router.push('/setting/book')
    await router.isReady()
    playSpeech = vi.fn()
    const settings = loadedSettings((doc) => {
      doc.windowProperty.size = { width: 320, height: 640 }
    })
    wrapper = mount(
      { template: '<router-view v-slot="{ Component }"><keep-alive><component :is="Component" /></keep-alive></router-view>' },
      { attachTo: document.body, global: { plugins: [router], provide: { settingsForm: settings, playSpeech } } },
    )
    await flush()
    await flush()
  })
  afterEach(() => wrapper.unmount())

  const rows = () => wrapper.findAll('.el-table__body tbody tr')
  const texts = () => rows().map((r) => r.find('.entry-text').text())

  it('two tabs; stars newest first; the box filters as the user types', async () => {
    expect(wrapper.findAll('.el-tabs__item').map((t) => t.text())).toEqual(['单词本', '历史记录'])
    expect(bridge.ListStars).toHaveBeenCalledWith('', 0, 50)
    expect(texts()).toEqual(['good night', 'good morning'])

    await wrapper.find('.book-search input').setValue('早上')
    await pause(400)
    await flush()
    expect(bridge.ListStars).toHaveBeenLastCalledWith('早上', 0, 50)
    expect(texts()).toEqual(['good morning'])

    await wrapper.findAll('.el-tabs__item')[1].trigger('click')
    await pause(400)
    await flush()
    expect(bridge.ListHistory).toHaveBeenLastCalledWith('早上', 0, 50)
    expect(rows()[0].text()).toContain('苹果公司')
    expect(rows()[0].findAll('.entry-engine').map((e) => e.text())).toEqual(['谷歌翻译', '必应翻译'])
    expect(rows()[0].text()).toContain('gedit')
    expect(wrapper.find('[data-action="import"]').exists()).toBe(false)
  })

  it('each entry speaks, copies, translates again and deletes; several go at once', async () => {
    const first = rows()[0]
    await first.find('.tool-speak').trigger('click')
    expect(playSpeech).toHaveBeenCalledWith('good night', 'book')
    await first.find('.tool-copy').trigger('click')
    expect(bridge.ClipboardSetText).toHaveBeenCalledWith('good night\n晚安')
    await first.find('.tool-delete').trigger('click')
    await flush()
    expect(bridge.RemoveStars).toHaveBeenCalledWith([2])

    for (const box of wrapper.findAll('.el-table__body .el-checkbox input')) await box.setValue(true)
    await flush()
    const removeSelected = wrapper.find('[data-action="remove-selected"]')
    expect(removeSelected.text()).toBe('删除所选 (2)')
    await removeSelected.trigger('click')
    await flush()
    expect(bridge.RemoveStars).toHaveBeenLastCalledWith([2, 1])

    await rows()[1].find('.tool-again').trigger('click')
    await flush()
    expect(router.currentRoute.value.query).toEqual({ text: 'good morning' })
    expect(bridge.WindowSetSize).toHaveBeenCalledWith(320, 640)
  })

  it.each([
    ['a star', 0, 'RemoveStars', [2]],
    ['several stars', null, 'RemoveStars', [2, 1]],
    ['a history entry', 1, 'RemoveHistory', [9]],
  ])('deleting %s offers 撤销, which puts them back as they were', async (_, tabIndex, remover, ids) => {
    if (tabIndex === 1) {
      await wrapper.findAll('.el-tabs__item')[1].trigger('click')
      await flush()
    }
    const shown = [...(tabIndex === 1 ? (await bridge.ListHistory()).items : (await bridge.ListStars('')).items)]
    if (tabIndex === null) {
      for (const box of wrapper.findAll('.el-table__body .el-checkbox input')) await box.setValue(true)
      await flush()
      await wrapper.find('[data-action="remove-selected"]').trigger('click')
    } else {
      await rows()[0].find('.tool-delete').trigger('click')
    }
    await flush()
    expect(bridge[remover]).toHaveBeenCalledWith(ids)
    const undo = [...document.querySelectorAll('.vesk-toast')].at(-1)
    expect(undo.textContent).toContain(ids.length > 1 ? `已删除 ${ids.length} 条` : '已删除')
    undo.querySelector('.vesk-toast__action').click()
    await flush()
    await flush()
    const removed = shown.filter((e) => ids.includes(e.id))
    if (remover === 'RemoveStars') {
      const again = bridge.StarCard.mock.calls.map(([card]) => card)
      expect(again).toHaveLength(removed.length)
      for (const { id, ...card } of removed) expect(again).toContainEqual(card)
    } else {
      expect(bridge.RestoreHistory).toHaveBeenCalledWith(removed)
    }
    expect(document.querySelector('.vesk-toast')?.textContent ?? '').not.toContain('撤销')
  })

  it('export and import report what happened; a locked book shows its message', async () => {
    bridge.ImportBook.mockResolvedValueOnce({ added: 3, skipped: 1 })
    await wrapper.find('[data-action="import"]').trigger('click')
    await flush()
    expect(bridge.ImportBook).toHaveBeenCalledWith('')
    expect(document.body.textContent).toContain('导入 3 条，跳过已有的 1 条')

    bridge.ImportBook.mockRejectedValueOnce('单词本正被其他程序占用，请关闭占用它的程序后重试')
    await wrapper.find('[data-action="import"]').trigger('click')
    await flush()
    expect(document.body.querySelector('.el-message--error').textContent).toContain('单词本正被其他程序占用')
  })
})
