"""The page as the Windows window runs it, in Chromium: the built program's back end
and window core behind build/tests/page_relay, and Chromium driven over its DevTools
pipe playing the WebView2 view. Every request under https://app.vesk.invalid/ is
answered from the embedded files with the window's headers, window.chrome.webview
carries the page's messages in and the window's JSON messages out. See README.md."""
import base64
import contextlib
import gzip
import itertools
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

from harness import ROOT, BridgeCallFailed, Program, e2e_calls, wait_for

RELAY = os.environ.get("VESK_PAGE_RELAY", os.path.join(ROOT, "build", "tests", "page_relay"))
CHROMIUM = os.environ.get("VESK_CHROMIUM", "chromium")
ORIGIN = "https://app.vesk.invalid"
# A Windows 10 window's frame at 96 dpi: what the outer size loses to the view.
FRAME_WIDTH, FRAME_HEIGHT = 16, 39

# What WebView2 puts into every page of ours before its scripts run: chrome.webview,
# an event target whose postMessage hands the runtime any JSON value (the window
# reads texts only) and whose "message" events carry the window's JSON as data.
_WEBVIEW = r"""
(() => {
  const post = globalThis.__veskRelayPost;
  delete globalThis.__veskRelayPost;
  if (location.origin !== 'https://app.vesk.invalid' || window.chrome?.webview) return;
  class WebView extends EventTarget {
    postMessage(message) {
      const json = JSON.stringify(message);
      if (json === undefined) throw new TypeError('postMessage: the message is not JSON');
      post(JSON.stringify({text: typeof message === 'string' ? message : null}));
    }
  }
  const webview = new WebView();
  window.chrome = window.chrome || {};
  Object.defineProperty(window.chrome, 'webview', {value: webview, enumerable: true});
  // Posted messages arrive as tasks of their own, as the runtime queues them.
  Object.defineProperty(window, '__veskRelayDeliver', {value: (json) => setTimeout(() =>
    webview.dispatchEvent(new MessageEvent('message', {data: JSON.parse(json)})))});
})();
"""

# The test's own calls (ids "e2e:N", which the page's bridge ignores) and a record
# of every event, read from the same "message" events the page listens to.
_INSTALL = r"""
(() => {
  if (window.__e2e) return true;
  const webview = window.chrome?.webview;
  if (!webview || !window.__vesk) return false;
""" + e2e_calls("(text) => webview.postMessage(text)") + r"""
  webview.addEventListener('message', ({data}) => {
    if (data[0] === 'dispatch') window.__e2e.events.push({name: data[1], args: data[2]});
    if (data[0] !== 'resolve' || !pending.has(data[1])) return;
    const p = pending.get(data[1]);
    pending.delete(data[1]);
    data[2] ? p.ok(data[3]) : p.fail(data[3]);
  });
  return true;
})()
"""


def _spawn(args, inputs, outputs, **kw):
    """Starts args with inputs (the child's fd 3) and outputs (its fd 4) where
    given; returns the process."""
    fds = [fd for fd in (inputs, outputs) if fd is not None]

    def place():
        for target, fd in zip((3, 4), (inputs, outputs)):
            if fd is not None:
                os.dup2(fd, target)
    return subprocess.Popen(args, preexec_fn=place, pass_fds=tuple(range(3, 3 + len(fds))),
                            start_new_session=True, **kw)


class DevTools:
    """Chromium's DevTools protocol over --remote-debugging-pipe: commands with
    their answers, events to handlers on one thread of their own, in order."""

    def __init__(self, write_fd, read_fd):
        self.out = os.fdopen(write_fd, "wb", buffering=0)
        self.inp = os.fdopen(read_fd, "rb", buffering=0)
        self.ids = itertools.count(1)
        self.pending = {}
        self.handlers = {}
        self.lock = threading.Lock()
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._handle, daemon=True).start()

    def on(self, method, fn):
        self.handlers[method] = fn

    def send(self, method, params=None, session=None, wait=True, timeout=30):
        msg = {"id": next(self.ids), "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        box = queue.Queue(1)
        with self.lock:
            self.pending[msg["id"]] = box
            self.out.write(json.dumps(msg).encode() + b"\0")
        if not wait:
            return None
        reply = box.get(timeout=timeout)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def _read(self):
        buf = b""
        while True:
            chunk = self.inp.read(1 << 16)
            if not chunk:
                self.events.put(None)
                return
            buf += chunk
            *messages, buf = buf.split(b"\0")
            for raw in messages:
                msg = json.loads(raw)
                if "id" in msg:
                    box = self.pending.pop(msg["id"], None)
                    if box:
                        box.put(msg)
                else:
                    self.events.put(msg)

    def _handle(self):
        while (msg := self.events.get()) is not None:
            fn = self.handlers.get(msg["method"])
            if fn:
                try:
                    fn(msg.get("params", {}))
                except Exception as e:  # keep serving the page; the test sees the effect
                    print(f"devtools handler {msg['method']} failed: {e!r}")


class ChromiumProgram(Program):
    """The back end with its page in Chromium, as the Windows window serves it.

        with ChromiumProgram(config=doc, stubs={"TRANSMART": server}) as app:
            app.call("GetSettings"); app.click("button.x"); app.screenshot(path)

    Besides Program's: app.did lists what the window was asked to do ("resize
    300x620", "open https://…"), app.requests the addresses the page asked for
    with the status each got, app.page_errors what the page or browser reported
    as an error."""

    def __init__(self, width=300, height=620, **kw):
        super().__init__(**kw)
        self.size = (width, height)
        self.did = []
        self.requests = []
        # Uncaught exceptions, console errors and the browser's own (a refused
        # resource, a policy violation).
        self.page_errors = []
        self.session = None
        self.chromium = None

    def _start(self):
        if not os.path.exists(RELAY):
            raise AssertionError(f"{RELAY} not built (scripts/build.sh --tests builds it)")
        self.env = self._environment()
        self.stdout_path = os.path.join(self.home, "stdout.log")
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.replies = {}
        self.reply_ids = itertools.count(1)
        # The relay: commands on its standard input, the window's side on its fd 3.
        relay_read, relay_write = os.pipe()
        self.proc = _spawn([RELAY, self.binary], relay_write, None, env=self.env,
                           stdin=subprocess.PIPE, stdout=self._out, stderr=self._err)
        os.close(relay_write)
        self.relay_in = self.proc.stdin
        self.relay_lock = threading.Lock()
        self.navigations = queue.Queue()
        threading.Thread(target=self._relay_out, args=(os.fdopen(relay_read, "rb"),),
                         daemon=True).start()

        # Chromium reads commands on its fd 3 and answers on its fd 4.
        to_browser, browser_in = os.pipe()
        browser_out, from_browser = os.pipe()
        self.profile = tempfile.mkdtemp(prefix="vesk-chromium-")
        self._browser_log = open(os.path.join(self.home, "chromium.log"), "wb")
        args = [CHROMIUM, "--remote-debugging-pipe", f"--user-data-dir={self.profile}",
                "--no-first-run", "--no-default-browser-check", "--disable-sync",
                "--disable-background-networking", "--disable-component-update",
                "--disable-default-apps", "--disable-extensions", "--password-store=basic",
                "--use-mock-keychain", "--disable-features=Translate,MediaRouter",
                "--no-sandbox", "--window-size=800,900", "about:blank"]
        env = dict(self.env, HOME=self.profile)
        self.chromium = _spawn(args, to_browser, from_browser, env=env,
                               stdout=self._browser_log, stderr=subprocess.STDOUT)
        os.close(to_browser)
        os.close(from_browser)
        self.cdp = DevTools(browser_in, browser_out)
        self.cdp.on("Fetch.requestPaused", self._on_request)
        self.cdp.on("Runtime.bindingCalled", self._on_binding)
        self.cdp.on("Page.loadEventFired", lambda p: self._relay({"op": "loaded"}))
        self.cdp.on("Runtime.exceptionThrown", lambda p: self.page_errors.append(
            p["exceptionDetails"].get("exception", {}).get("description") or p["exceptionDetails"]["text"]))
        self.cdp.on("Log.entryAdded", lambda p: p["entry"]["level"] == "error" and self.page_errors.append(
            p["entry"]["text"]))
        self.cdp.on("Runtime.consoleAPICalled", lambda p: p["type"] == "error" and self.page_errors.append(
            " ".join(str(a.get("value", a.get("description", ""))) for a in p["args"])))
        self.cdp.on("Page.frameNavigated", self._on_frame)
        self.cdp.on("Page.navigatedWithinDocument", self._on_frame)

        target = wait_for(lambda: next((t for t in self.cdp.send("Target.getTargets")["targetInfos"]
                                        if t["type"] == "page"), None), what="Chromium's page")
        self.session = self.cdp.send("Target.attachToTarget",
                                     {"targetId": target["targetId"], "flatten": True})["sessionId"]
        self.page_url = "about:blank"
        for method, params in [
                ("Page.enable", {}), ("Runtime.enable", {}), ("Log.enable", {}),
                ("Runtime.addBinding", {"name": "__veskRelayPost"}),
                ("Page.addScriptToEvaluateOnNewDocument", {"source": _WEBVIEW}),
                ("Fetch.enable", {"patterns": [{"urlPattern": "*"}]}),
                ("Emulation.setFocusEmulationEnabled", {"enabled": True})]:
            self._page(method, params)
        self._viewport(*self.size)
        # The window asks for its entry page once the view exists.
        self._page("Page.navigate", {"url": self.navigations.get(timeout=30)})
        wait_for(lambda: self.js("return " + _INSTALL.strip()), timeout=30, what="the page's bridge")

    def _page(self, method, params=None, wait=True):
        return self.cdp.send(method, params, session=self.session, wait=wait)

    def _viewport(self, width, height):
        self._page("Emulation.setDeviceMetricsOverride",
                   {"width": width - FRAME_WIDTH, "height": height - FRAME_HEIGHT,
                    "deviceScaleFactor": 1, "mobile": False})

    # -- the window's side ---------------------------------------------------
    def _relay(self, msg):
        with self.relay_lock:
            self.relay_in.write(json.dumps(msg).encode() + b"\n")
            self.relay_in.flush()

    def _relay_out(self, stream):
        for line in stream:
            msg = json.loads(line)
            op = msg["op"]
            if op == "deliver":
                # PostWebMessageAsJson: the page's listener gets the parsed value.
                self._page("Runtime.evaluate", {"expression": f"window.__veskRelayDeliver({json.dumps(msg['json'])})"},
                           wait=False)
            elif op == "navigate":
                if self.session:
                    self._page("Page.navigate", {"url": msg["uri"]}, wait=False)
                else:
                    self.navigations.put(msg["uri"])
            elif op == "response":
                self.replies.pop(msg["id"]).put(msg)
            elif op == "did":
                self.did.append(msg["what"])
                if msg["what"].startswith("resize ") and self.session:
                    w, h = map(int, msg["what"][7:].split("x"))
                    self._viewport(w, h)

    def _on_request(self, p):
        req_id, url = p["requestId"], p["request"]["url"]
        document = p.get("resourceType") == "Document"
        box = queue.Queue(1)
        n = next(self.reply_ids)
        self.replies[n] = box
        self._relay({"op": "request", "id": n, "uri": url, "document": document})
        answer = box.get(timeout=30)
        self.requests.append((url, answer["status"]))
        if answer["status"] == 0:
            # Refused by the window (an aborted navigation leaves the page as it was,
            # as a cancelled NavigationStarting does), or an address the window leaves
            # to the network, which a test never reaches.
            self._page("Fetch.failRequest", {"requestId": req_id,
                                             "errorReason": "Aborted" if document else "BlockedByClient"},
                       wait=False)
            return
        body = base64.b64decode(answer["body"])
        if answer["gzip"]:
            body = gzip.decompress(body)  # the Windows build embeds the files as they are
        self._page("Fetch.fulfillRequest", {
            "requestId": req_id, "responseCode": answer["status"],
            "responseHeaders": [{"name": k, "value": v} for k, v in answer["headers"]],
            "body": base64.b64encode(body).decode()}, wait=False)

    def _on_frame(self, p):
        frame = p.get("frame", p)
        if not frame.get("parentId"):
            self.page_url = frame["url"]

    def _on_binding(self, p):
        if p["name"] == "__veskRelayPost":
            # The message's source is the document's address, as the runtime reports it.
            self._relay({"op": "message", "source": self.page_url, "text": json.loads(p["payload"])["text"]})

    def __exit__(self, *exc):
        if self.chromium and self.chromium.poll() is None:
            self.chromium.kill()
            self.chromium.wait(10)
        if hasattr(self, "_browser_log"):
            self._browser_log.close()
        if hasattr(self, "profile"):
            shutil.rmtree(self.profile, ignore_errors=True)
        return super().__exit__(*exc)

    # -- the page ------------------------------------------------------------
    def js(self, script, *args):
        """Runs a function body in the page with args as its arguments, as WebDriver's
        execute does (so the WebKit tests' scripts run here too); a promise is
        awaited. Returns the value."""
        expression = f"(function(){{{script}\n}}).apply(null, {json.dumps(list(args))})"
        r = self._page("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                            "returnByValue": True, "userGesture": True})
        if "exceptionDetails" in r:
            raise RuntimeError(f"script failed: {r['exceptionDetails']}")
        return r["result"].get("value")

    def call(self, method, *args, timeout=60):
        r = self.js("return window.__e2e.call(arguments[0], arguments[1]).then("
                    "(value) => ({ok: true, value}), (error) => ({ok: false, error: String(error)}))",
                    method, list(args))
        if not r["ok"]:
            raise BridgeCallFailed(r["error"])
        return r["value"]

    def events(self, name=None):
        evs = self.js("return window.__e2e.events")
        return [e for e in evs if name is None or e["name"] == name]

    def center(self, selector):
        r = self.js("const e = document.querySelector(arguments[0]); if (!e) return null;"
                    "e.scrollIntoView({block: 'nearest'}); const b = e.getBoundingClientRect();"
                    "return [b.x + b.width / 2, b.y + b.height / 2]", selector)
        if not r:
            raise AssertionError(f"no element {selector}")
        return r

    def click(self, selector):
        """A real mouse click at the element's middle."""
        x, y = wait_for(lambda: self._try_center(selector), what=f"element {selector}")
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self._page("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                    "clickCount": 1})

    def drag(self, source, target):
        """A real mouse drag from one element's middle onto another's: small moves
        first, so the page sees a drag, then over the target, then released."""
        (x, y), (tx, ty) = self.center(source), self.center(target)
        mouse = lambda kind, x, y, buttons: self._page("Input.dispatchMouseEvent", {
            "type": kind, "x": x, "y": y, "button": "left" if buttons or kind != "mouseMoved" else "none",
            "buttons": buttons, "clickCount": 1})
        mouse("mouseMoved", x, y, 0)
        mouse("mousePressed", x, y, 1)
        for i in range(1, 4):
            mouse("mouseMoved", x, y - 3 * i, 1)
        for i in range(1, 11):
            mouse("mouseMoved", x + (tx - x) * i / 10, y + (ty - 4 - y) * i / 10, 1)
        time.sleep(0.2)
        mouse("mouseReleased", tx, ty - 4, 0)

    def _try_center(self, selector):
        with contextlib.suppress(AssertionError):
            return self.center(selector)
        return None

    def type(self, text):
        """Text typed into the focused element, as an input method commits it."""
        self._page("Input.insertText", {"text": text})

    def key(self, key, code=None, key_code=0, modifiers=0):
        """One key pressed and released (Enter: key "Enter", key_code 13)."""
        base = {"key": key, "code": code or key, "windowsVirtualKeyCode": key_code,
                "modifiers": modifiers}
        text = {"Enter": "\r"}.get(key)
        self._page("Input.dispatchKeyEvent", {"type": "keyDown", **base, **({"text": text} if text else {})})
        self._page("Input.dispatchKeyEvent", {"type": "keyUp", **base})

    # key: (key, code, Windows key code, modifier bit)
    KEYS = {"Control": ("Control", "ControlLeft", 17, 2), "Shift": ("Shift", "ShiftLeft", 16, 8),
            "Alt": ("Alt", "AltLeft", 18, 1), "F1": ("F1", "F1", 112, 0), "Escape": ("Escape", "Escape", 27, 0)}

    def chord(self, *names):
        """Keys pressed in order and released in reverse ("Control", "F1"), each
        with the modifiers held at that moment."""
        held = 0
        for name in names:
            key, code, vk, bit = self.KEYS[name]
            held |= bit
            self._page("Input.dispatchKeyEvent", {"type": "rawKeyDown", "key": key, "code": code,
                                                  "windowsVirtualKeyCode": vk, "modifiers": held})
        for name in reversed(names):
            key, code, vk, bit = self.KEYS[name]
            held &= ~bit
            self._page("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code,
                                                  "windowsVirtualKeyCode": vk, "modifiers": held})

    def screenshot(self, path):
        data = self._page("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close_by_user(self):
        self._relay({"op": "close"})
