// Stands in for the native shell while the settings pages are photographed:
// answers every bridge call the way the program would and records them.
;(function () {
  const calls = []
  const answer = (id, ok, value, delay = 5) =>
    setTimeout(() => window.__vesk && window.__vesk.resolve(id, ok, value), delay)
  const answers = {
    GetSettings: () => window.__screenDoc,
    GetUpdateInfo: () => ({
      version: '3.1.0',
      download: 'http://127.0.0.1/VeskSetup-3.1.0.exe',
      readme: '修复长文本翻译时窗口卡顿的问题',
    }),
    DownloadSoft: () => '/home/user/VeskTranslator/VeskSetup-3.1.0.exe',
    SelectConfigFolder: () => '/home/user/VeskTranslator',
    'Window.GetSize': () => ({ w: 850, h: 580 }),
    'Clipboard.SetText': () => true,
  }
  const transport = {
    postMessage(text) {
      const { id, method, args } = JSON.parse(text)
      calls.push({ method, args })
      if (method === 'DownloadSoft') return // answered by the script when it wants
      const fn = answers[method]
      answer(id, true, fn ? fn(...args) : null)
    },
  }
  window.__screenCalls = calls
  window.__screenEmit = (name, ...args) => window.__vesk.dispatch(name, args)
  try {
    window.webkit = { messageHandlers: { vesk: transport } }
  } catch (e) {
    window.webkit.messageHandlers.vesk = transport
  }
})()
