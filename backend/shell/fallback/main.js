// A minimal page for the window until the real one is built: it speaks the
// bridge protocol of docs/bridge.md (WebKit on Linux, WebView2 on Windows) and
// shows what comes back.
const pending = new Map();
const handlers = new Map();
let nextId = 1;

window.__vesk = {
  resolve(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(value) : p.reject(new Error(value));
  },
  dispatch(name, args) {
    for (const fn of handlers.get(name) || []) fn(...args);
  },
};

function call(method, ...args) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const transport = window.webkit?.messageHandlers?.vesk ?? window.chrome?.webview;
    transport.postMessage(JSON.stringify({ id, method, args }));
  });
}

function on(name, fn) {
  if (!handlers.has(name)) handlers.set(name, []);
  handlers.get(name).push(fn);
  return call('Events.On', name);
}

const $ = (id) => document.getElementById(id);

function showResult(name, content) {
  let li = document.querySelector(`#results li[data-name="${CSS.escape(name)}"]`);
  if (!li) {
    li = document.createElement('li');
    li.dataset.name = name;
    li.append(document.createElement('b'), document.createElement('span'));
    $('results').append(li);
  }
  li.querySelector('b').textContent = name;
  li.querySelector('span').textContent = content;
}

async function start() {
  const settings = await call('GetSettings');
  window.__settings = settings;
  const engines = settings?.windowProperty?.activeEngines || [];
  $('status').textContent = `v${settings?.meta?.version || '?'} · ${engines.length} 个引擎`;
  const size = settings?.windowProperty?.size;
  if (size?.width && size?.height) call('Window.SetSize', size.width, size.height);

  await on('notice', (title, message) => {
    const li = document.createElement('li');
    li.textContent = `${title}: ${message}`;
    $('notices').append(li);
  });
  await on('updateTransContent', (list) => list.forEach((r) => showResult(r.name, r.content)));
  await on('updateHomeProperty', (map) => {
    if ('inputText' in map) $('input').value = map.inputText;
  });
  await on('pronounce', async (text) => {
    const b64 = await call('TTS', text);
    if (b64) new Audio(`data:audio/mpeg;base64,${b64}`).play().catch(() => {});
  });
}

$('input').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.shiftKey) return;
  e.preventDefault();
  const text = $('input').value.trim();
  if (text) call('CallTranslator', 'all', text).catch((err) => showResult('error', err.message));
});

start().catch((err) => { $('status').textContent = err.message; });
