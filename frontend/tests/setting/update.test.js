import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { bridge, emit, listenerCount, resetBridge } from '../support/bridgeMock.js'
import { flush, loadedSettings } from './support/settings.js'

vi.setConfig({ testTimeout: 60000 })
vi.mock('../../src/bridge.js', async () => (await import('../support/bridgeMock.js')).bridge)

const UpdateSetting = (await import('../../src/views/setting/UpdateSetting.vue')).default
const { checkedNow } = await import('../../src/views/setting/update.js')

const INFO = {
  version: '3.1.0',
  download: 'https://updates.example/VeskSetup-3.1.0.exe',
  readme: '修复若干问题',
  isLatest: 'false',
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await flush()
}

it('上次检查 reads as local date and minutes', () => {
  const form = { meta: { updatedAt: '' } }
  checkedNow(form, new Date(2026, 0, 5, 7, 3, 59))
  expect(form.meta.updatedAt).toBe('2026-01-05 07:03')
})

describe('update page', () => {
  let wrapper
  let settings
  beforeEach(async () => {
    resetBridge()
    document.body.innerHTML = ''
    settings = loadedSettings()
    wrapper = mount(UpdateSetting, {
      attachTo: document.body,
      global: { provide: { settingsForm: settings } },
    })
    await flush()
  })
  afterEach(() => wrapper?.unmount())

  const log = () => wrapper.findAll('[data-log-entry]').map((e) => e.text().replace(/\s+/g, ' '))
  const button = (action) => wrapper.find(`[data-action="${action}"]`)
  const boxButton = (text) =>
    [...document.body.querySelectorAll('.el-message-box button')].find((b) => b.textContent.trim() === text)

  it('starts with the built-in change log and no download button', () => {
    expect(log()).toEqual(['优化 ：外观更加美观实用', '修复 ：软件崩溃问题', '新增 ：翻译引擎', '提升 ：使用体验'])
    expect(button('download').exists()).toBe(false)
    expect(wrapper.find('[data-field="version"]').text()).toBe('3.0.0')
    expect(wrapper.text()).toContain('专业版')
  })

  // What the back end answers for each server answer: the same or an older version
  // (isLatest "true"), a newer one, or a failed check with its reason.
  it.each([
    ['the same version', { version: '3.0.0', download: 'd', readme: 'r', isLatest: 'true' }, '已是最新版本', false],
    ['an older version', { version: '0.0.1', download: 'd', readme: 'r', isLatest: 'true' }, '已是最新版本', false],
    ['a newer version', INFO, null, true],
    ['status 500', '更新服务器回答了状态 500', '检查更新失败：更新服务器回答了状态 500', false],
    ['offline', '无法连接更新服务器：Couldn\'t connect to server', '检查更新失败：无法连接更新服务器', false],
    ['an answer without a version', {}, '检查更新失败', false],
  ])('a server answering %s', async (_, answer, said, offered) => {
    if (typeof answer === 'string') bridge.GetUpdateInfo.mockRejectedValueOnce(answer)
    else bridge.GetUpdateInfo.mockResolvedValueOnce(answer)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true })
    try {
      await button('check').trigger('click')
      await settle()
      expect(button('download').exists()).toBe(offered)
      if (said) expect(document.body.querySelector('.el-message').textContent).toContain(said)
      else expect(document.body.querySelector('.el-message')).toBeNull()
      const failed = said?.startsWith('检查更新失败')
      if (failed) expect(document.body.textContent).not.toContain('已是最新版本')
      // the red "latest" is an offer; a failed check leaves the page as it was
      expect(wrapper.find('.latest').exists()).toBe(offered)
      expect(log()).toHaveLength(offered ? 1 : 4)
      if (failed) expect(settings.meta.updatedAt).toBe('')
      else expect(settings.meta.updatedAt).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/)
      // toasts go away by themselves
      vi.advanceTimersByTime(10000)
      await settle()
      expect(document.body.querySelector('.el-message:not(.el-message-fade-leave-active)')).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })

  it('check, download, progress, install', async () => {
    bridge.GetUpdateInfo.mockResolvedValueOnce({
      version: '3.0.5',
      download: 'https://u/old.exe',
      readme: '旧',
      isLatest: 'false',
    })
    await button('check').trigger('click')
    await settle()
    bridge.GetUpdateInfo.mockResolvedValueOnce(INFO)
    await button('check').trigger('click')
    await settle()
    // the second answer replaces the first; exactly one entry
    expect(log()).toEqual(['修复 ：修复若干问题'])
    expect(wrapper.find('[data-field="latest"]').text()).toBe('3.1.0')
    expect(button('download').exists()).toBe(true)

    let finishDownload
    bridge.DownloadSoft.mockImplementationOnce(() => new Promise((resolve) => (finishDownload = resolve)))
    expect(wrapper.find('[data-area="progress"]').exists()).toBe(false)
    await button('download').trigger('click')
    await settle()
    expect(bridge.DownloadSoft).toHaveBeenCalledWith(INFO.download)
    expect(wrapper.find('[data-area="progress"]').exists()).toBe(true)

    for (const v of [0.29, 0.5731]) {
      emit('downloadBar', v)
      await settle()
    }
    expect(wrapper.find('.el-progress').attributes('aria-valuenow')).toBe('57.31')
    expect(settings.meta.version).toBe('3.0.0')
    expect(document.body.querySelector('.el-message-box')).toBeNull()

    emit('downloadBar', 1)
    await settle()
    // downloaded is not installed: the version stays the running program's
    expect(settings.meta.version).toBe('3.0.0')
    expect(wrapper.find('[data-field="downloaded"]').exists()).toBe(false)
    expect(document.body.querySelector('.el-message-box').textContent).toContain('已经下载完毕了. 要安装吗?')
    expect(document.body.querySelector('.el-message-box__title').textContent).toContain('Success')

    // confirmed before DownloadSoft has answered: the install waits for the path
    boxButton('好的').click()
    await settle()
    expect(bridge.InstallSoft).not.toHaveBeenCalled()
    finishDownload('/home/u/VeskTranslator/VeskSetup-3.1.0.exe')
    await settle()
    expect(bridge.InstallSoft).toHaveBeenCalledWith('/home/u/VeskTranslator/VeskSetup-3.1.0.exe')
    const toast = document.body.querySelector('.el-message--success')
    expect(toast.textContent).toContain('已弹出安装页面，点点点一路安装即可')
    expect(toast.querySelector('.el-message__closeBtn')).not.toBeNull()
  })

  it('cancelling the installation keeps the running version and the installer on offer', async () => {
    bridge.GetUpdateInfo.mockResolvedValueOnce(INFO)
    bridge.DownloadSoft.mockResolvedValueOnce('/tmp/VeskSetup-3.1.0.exe')
    await button('check').trigger('click')
    await settle()
    await button('download').trigger('click')
    await settle()
    emit('downloadBar', 1)
    await settle()
    boxButton('取消').click()
    await settle()
    expect(settings.meta.version).toBe('3.0.0')
    expect(bridge.InstallSoft).not.toHaveBeenCalled()
    expect(wrapper.find('[data-field="downloaded"]').text()).toContain('已下载，尚未安装')
    await button('install').trigger('click')
    await settle()
    expect(bridge.InstallSoft).toHaveBeenCalledWith('/tmp/VeskSetup-3.1.0.exe')
  })

  it.each([
    ['answers no file', (finish) => finish.resolve(''), '下载文件失败'],
    ['fails', (finish) => finish.reject('disk full'), '下载文件失败：disk full'],
  ])('a download that %s shows an error and puts the bar back', async (_, end, text) => {
    bridge.GetUpdateInfo.mockResolvedValueOnce(INFO)
    const finish = {}
    bridge.DownloadSoft.mockImplementationOnce(
      () => new Promise((resolve, reject) => Object.assign(finish, { resolve, reject })),
    )
    await button('check').trigger('click')
    await settle()
    await button('download').trigger('click')
    emit('downloadBar', 0.4)
    await settle()
    expect(wrapper.find('.el-progress').attributes('aria-valuenow')).toBe('40')
    end(finish)
    await settle()
    expect(document.body.querySelector('.el-message--error').textContent).toContain(text)
    expect(wrapper.find('[data-area="progress"]').exists()).toBe(false)
    expect(document.body.querySelector('.el-message-box')).toBeNull()
    // a late progress event of the failed download moves nothing
    emit('downloadBar', 1)
    await settle()
    expect(document.body.querySelector('.el-message-box')).toBeNull()
    expect(bridge.InstallSoft).not.toHaveBeenCalled()
  })

  it('an installer the back end refuses shows its error, not success', async () => {
    bridge.GetUpdateInfo.mockResolvedValueOnce(INFO)
    bridge.DownloadSoft.mockResolvedValueOnce('/tmp/VeskSetup-3.1.0.exe')
    bridge.InstallSoft.mockRejectedValueOnce('installer signature does not verify')
    await button('check').trigger('click')
    await settle()
    await button('download').trigger('click')
    await settle()
    emit('downloadBar', 1)
    await settle()
    boxButton('好的').click()
    await settle()
    expect(bridge.InstallSoft).toHaveBeenCalledWith('/tmp/VeskSetup-3.1.0.exe')
    const toast = document.body.querySelector('.el-message--error')
    expect(toast.textContent).toContain('installer signature does not verify')
    expect(document.body.querySelector('.el-message--success')).toBeNull()
  })

  it('progress of a download this page did not start is ignored', async () => {
    emit('downloadBar', 0.5)
    emit('downloadBar', 1)
    await settle()
    expect(wrapper.find('[data-area="progress"]').exists()).toBe(false)
    expect(settings.meta.version).toBe('3.0.0')
    expect(document.body.querySelector('.el-message-box')).toBeNull()
  })

  it('listens to downloadBar only while the page exists', async () => {
    expect(listenerCount('downloadBar')).toBe(1)
    wrapper.unmount()
    wrapper = null
    expect(listenerCount('downloadBar')).toBe(0)
    emit('downloadBar', 1)
    await settle()
    expect(settings.meta.version).toBe('3.0.0')
    expect(document.body.querySelector('.el-message-box')).toBeNull()
  })
})
