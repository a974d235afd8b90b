"""End-to-end harness: runs the real program on the current X display with a
private home folder, stub web services on loopback, and WebKitWebDriver attached
to its window. See README.md beside this file."""
import contextlib
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("VESK_BINARY", os.path.join(ROOT, "build", "vesk-translator"))
TITLE = "Vesk翻译 - 快、准、稳"
ENDPOINTS = ["GOOGLE", "DEEPL_WEB", "DEEPL_FREE", "DEEPL_PRO", "BAIDU_GENERAL", "BAIDU_FIELD",
             "BING_AUTH", "BING_API", "TRANSMART", "VESK", "YOUDAO_TTS", "UPDATE", "ANTHROPIC"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls predicate until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class StubServer:
    """A loopback HTTP server. routes maps (method, path) to a function
    (request) -> (status, headers, body) where request has method, path, query,
    headers, body (bytes) and json() for a JSON body; a callable body streams,
    writing to the connection itself. Every request is recorded."""

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                path, _, query = self.path.partition("?")
                req = Request(self.command, path, query, dict(self.headers), self.rfile.read(length))
                stub.requests.append(req)
                fn = stub.routes.get((self.command, path))
                status, headers, body = fn(req) if fn else (404, {}, b"not found")
                if callable(body):
                    # A streamed answer: the function writes its pieces as it goes,
                    # and the end of the connection ends the body.
                    self.send_response(status)
                    for k, v in headers.items():
                        self.send_header(k, v)
                    self.end_headers()
                    body(self.wfile)
                    return
                if isinstance(body, (dict, list)):
                    body = json.dumps(body).encode()
                    headers = {"Content-Type": "application/json", **headers}
                elif isinstance(body, str):
                    body = body.encode()
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_DELETE = _serve

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Request:
    def __init__(self, method, path, query, headers, body):
        self.method, self.path, self.query, self.headers, self.body = method, path, query, headers, body

    def json(self):
        return json.loads(self.body or b"null")


class WebDriver:
    """The few WebDriver commands the tests need, over plain HTTP."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def _send(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            detail = e.read().decode(errors="replace")
            raise RuntimeError(f"WebDriver {method} {path}: {e.code} {detail}") from None

    def start(self):
        value = self._send("POST", "/session", {"capabilities": {"alwaysMatch": {}}})
        self.session = value["sessionId"]

    def cmd(self, method, path, body=None, timeout=60):
        return self._send(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args, timeout=60):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def screenshot_png(self):
        import base64
        return base64.b64decode(self.cmd("GET", "/screenshot"))

    def close_window(self):
        return self.cmd("DELETE", "/window")

    def quit(self):
        if self.session:
            with contextlib.suppress(Exception):
                self._send("DELETE", f"/session/{self.session}", timeout=10)
            self.session = None


def e2e_calls(post):
    """Script that makes window.__e2e: calls with ids of their own ("e2e:N", which
    the page's bridge ignores), each message text handed to post (a function
    expression), waiting in `pending` for their answers; and the record of events."""
    return r"""
  const pending = new Map();
  let next = 1;
  window.__e2e = {
    events: [],
    call(method, args) {
      const id = 'e2e:' + next++;
      return new Promise((ok, fail) => {
        pending.set(id, {ok, fail});
        (%s)(JSON.stringify({id, method, args}));
      });
    },
  };
""" % post


# Installed once per page: calls with ids of their own (answers for them never
# reach the page's own bridge wrapper) and a record of every delivered event.
_INSTALL = r"""
if (!window.__e2e) {
  const bridge = window.__vesk;
  if (!bridge) return false;
  const resolve = bridge.resolve.bind(bridge), dispatch = bridge.dispatch.bind(bridge);
""" + e2e_calls("(text) => window.webkit.messageHandlers.vesk.postMessage(text)") + r"""
  bridge.resolve = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return resolve(id, ok, value);
    pending.delete(id);
    ok ? p.ok(value) : p.fail(value);
  };
  bridge.dispatch = (name, args) => {
    window.__e2e.events.push({name, args});
    return dispatch(name, args);
  };
}
return true;
"""

_CALL = r"""
const done = arguments[arguments.length - 1];
window.__e2e.call(arguments[0], arguments[1]).then(
  (value) => done({ok: true, value}), (error) => done({ok: false, error: String(error)}));
"""


class BridgeCallFailed(Exception):
    pass


class Program:
    """The real program under test. Use as a context manager:

        with Program(config=doc, stubs={"TRANSMART": server}) as app:
            app.call("GetSettings")

    config: a settings document written as the user's configuration file before
    start (None: first run, the default document is copied). stubs: endpoint
    name -> StubServer; every other endpoint points at a closed loopback port so
    nothing leaves the machine. env: extra environment. binary: another program
    file, or a bare name looked up in env's PATH; cwd: the folder it starts in."""

    def __init__(self, config=None, stubs=None, env=None, args=(), driver=True, binary=None, cwd=None,
                 home=None):
        self.binary = binary or BINARY
        # A home folder of the caller's (kept afterwards) lets a test start the program again.
        self.given_home = home
        self.cwd = cwd
        self.config = config
        self.stubs = stubs or {}
        self.extra_env = env or {}
        self.args = list(args)
        self.use_driver = driver
        self.proc = None
        self.driver_proc = None
        self.wd = None

    # -- lifecycle -------------------------------------------------------------
    def __enter__(self):
        self.home = self.given_home or tempfile.mkdtemp(prefix="vesk-e2e-")
        self.config_dir = os.path.join(self.home, "VeskTranslator")
        self.config_path = os.path.join(self.config_dir, "configV3.json")
        if self.config is not None:
            os.makedirs(self.config_dir, exist_ok=True)
            with open(self.config_path, "w", encoding="utf-8") as f:
                json.dump(self.config, f, ensure_ascii=False)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _environment(self):
        """The program's environment: the private home and folders, every endpoint
        on loopback, the bridge traced."""
        closed = f"http://127.0.0.1:{free_port()}"
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            # The one-instance socket lives here: each test's program is alone.
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "GSETTINGS_BACKEND": "memory",
            "VESK_TRACE_BRIDGE": "1",
            "NO_AT_BRIDGE": "1",
        })
        for name in ENDPOINTS:
            stub = self.stubs.get(name)
            env[f"VESK_ENDPOINT_{name}"] = stub.url if stub else closed
        env.update(self.extra_env)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        return env

    def _start(self):
        inspector = free_port()
        env = self._environment()
        env.update({"VESK_AUTOMATION": "1", "WEBKIT_INSPECTOR_SERVER": f"127.0.0.1:{inspector}"})
        self.env = env
        self.stdout_path = os.path.join(self.home, "stdout.log")
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen([self.binary, *self.args], env=env, stdout=self._out,
                                     stderr=self._err, start_new_session=True, cwd=self.cwd)
        if not self.use_driver:
            return
        wait_for(lambda: self._port_open(inspector) or self.proc.poll() is not None,
                 what="the inspector server")
        if self.proc.poll() is not None:
            raise AssertionError(f"program ended at start:\n{self.output()}")
        port = free_port()
        self._drv_log = open(os.path.join(self.home, "webdriver.log"), "wb")
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}"],
            stdout=self._drv_log, stderr=subprocess.STDOUT, start_new_session=True)
        wait_for(lambda: self._port_open(port), what="WebKitWebDriver")
        self.wd = WebDriver(port)
        wait_for(self._try_session, timeout=30, interval=0.5, what="a WebDriver session")
        wait_for(lambda: self.wd.execute(_INSTALL), what="the page's bridge")

    def reattach(self):
        """A new WebDriver session on the view made again after its release."""
        try:
            self.wd.quit()  # the old session's view is gone
        except (RuntimeError, OSError):
            pass
        wait_for(self._try_session, timeout=30, interval=0.5, what="a WebDriver session")
        wait_for(lambda: self.wd.execute(_INSTALL), what="the page's bridge")

    def helpers(self):
        """pid -> name of the program's child processes (the web view's)."""
        found = {}
        pid = self.proc.pid
        for task in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError), open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    with contextlib.suppress(OSError), open(f"/proc/{child}/comm") as c:
                        found[int(child)] = c.read().strip()
        return found

    def _try_session(self):
        try:
            self.wd.start()
            return True
        except (RuntimeError, OSError):
            return False

    @staticmethod
    def _port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def __exit__(self, *exc):
        if self.wd:
            self.wd.quit()
        for p in (self.proc, self.driver_proc):
            if p and p.poll() is None:
                p.kill()
                p.wait(10)
        for f in ("_out", "_err", "_drv_log"):
            if hasattr(self, f):
                getattr(self, f).close()
        if exc and exc[0] is not None and os.environ.get("VESK_E2E_KEEP"):
            print(f"kept {self.home}")
        elif not self.given_home:
            shutil.rmtree(self.home, ignore_errors=True)
        return False

    # -- the page ----------------------------------------------------------------
    def call(self, method, *args, timeout=60):
        """Calls a bridge method from inside the page; returns its value or raises
        BridgeCallFailed with the error text."""
        r = self.wd.execute_async(_CALL, method, list(args), timeout=timeout)
        if not r["ok"]:
            raise BridgeCallFailed(r["error"])
        return r["value"]

    def js(self, script, *args):
        return self.wd.execute(script, *args)

    def listen(self, *names):
        for n in names:
            self.call("Events.On", n)

    def events(self, name=None):
        evs = self.js("return window.__e2e.events")
        return [e for e in evs if name is None or e["name"] == name]

    def wait_event(self, name, predicate=lambda args: True, timeout=20):
        return wait_for(lambda: next((e["args"] for e in self.events(name) if predicate(e["args"])), None),
                        timeout=timeout, what=f'event "{name}"')

    # -- the window and the process ---------------------------------------------
    def window_id(self):
        """The X window of the program (found by title and process id)."""
        def find():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                                "--name", "Vesk"], capture_output=True, text=True)
            ids = r.stdout.split()
            return ids[0] if ids else None
        return wait_for(find, what="the program's window")

    def close_by_user(self):
        """Closes the window the way a user does: the window manager's close key."""
        wid = self.window_id()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=False)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)

    def window_geometry(self):
        """(x, y, width, height) of the program's window on the screen."""
        r = subprocess.run(["xwininfo", "-id", self.window_id()], capture_output=True, text=True,
                           check=True)
        g = dict(line.strip().split(":", 1) for line in r.stdout.splitlines() if ":" in line)
        return tuple(int(g[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                         "Width", "Height"))

    def window_pixels(self):
        """What the X server shows of the window: (width, height, rows of (r, g, b))."""
        data = subprocess.run(["xwd", "-silent", "-id", self.window_id()], capture_output=True,
                              check=True).stdout
        return parse_xwd(data)

    def start_again(self, *args, timeout=60):
        """Starts the program once more as the same user in the same session and
        waits for that start to end."""
        return subprocess.run([self.binary, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def active_window(self):
        """The window the window manager reports as focused (_NET_ACTIVE_WINDOW)."""
        out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True,
                             text=True).stdout
        return str(int(out.rsplit(" ", 1)[-1], 16)) if "#" in out else None

    @staticmethod
    def window_mapped(wid):
        out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        return "IsViewable" in out

    def terminate(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"program did not end:\n{self.output()}") from None

    def output(self):
        self._out.flush()
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            out = f.read()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            err = f.read()
        return f"--- stdout\n{out}--- stderr\n{err}"

    def stored_config(self):
        with open(self.config_path, encoding="utf-8") as f:
            return json.load(f)


def parse_xwd(data):
    """Decodes a TrueColor xwd dump (as xwd writes it for 24 and 32 bit visuals)."""
    import struct
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bpp, bytes_per_line = h[7], h[11], h[12]
    masks, ncolors = h[14:17], h[19]
    if bpp != 32:
        raise ValueError(f"unsupported xwd depth {bpp}")
    pixels = data[header_size + 12 * ncolors:]
    fmt = "<" if byte_order == 0 else ">"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    rows = []
    for y in range(height):
        line = pixels[y * bytes_per_line:y * bytes_per_line + 4 * width]
        values = struct.unpack(f"{fmt}{width}I", line)
        rows.append([tuple((v & m) >> s for m, s in zip(masks, shifts)) for v in values])
    return width, height, rows


def default_document():
    with open(os.path.join(ROOT, "assets", "default.json"), encoding="utf-8") as f:
        return json.load(f)


class TestCase(unittest.TestCase):
    """Base for end-to-end tests: the program must have been built."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(BINARY):
            raise AssertionError(f"{BINARY} not built (scripts/build.sh builds it)")


def transmart_stub(prefix="T:"):
    """The two-step Transmart exchange: analysis, then block translation; each
    block comes back as prefix + block."""
    def imt(req):
        body = req.json()
        fn = body.get("header", {}).get("fn")
        if fn == "text_analysis":
            return 200, {}, {"language": "en", "sentence_list": [{"str": body["text"]}]}
        if fn == "auto_translation_block":
            blocks = body["source"]["text_block_list"] or []
            return 200, {}, {"header": {"ret_code": "succ"},
                             "auto_translation_list": [f"{prefix}{b}" for b in blocks]}
        return 400, {}, {"error": "unknown fn"}
    return StubServer({("POST", "/api/imt"): imt})


def google_stub(prefix="G:", words=None):
    """The Google web endpoint answering prefix + the query text; words maps a
    query to its dictionary part ([{"pos", "terms"}])."""
    def single(req):
        q = urllib.parse.parse_qs(req.query).get("q", [""])[0]
        return 200, {}, {"sentences": [{"trans": f"{prefix}{q}"}, {"translit": ""}],
                         "dict": (words or {}).get(q, [])}
    return StubServer({("POST", "/translate_a/single"): single})


class KeyGrab:
    """Another X client holding a key combination on the root window, as a
    program that took the key first would (with ctypes over libX11).

        with KeyGrab("p", control=True, shift=True): ..."""

    SHIFT, CONTROL, MOD1 = 1 << 0, 1 << 2, 1 << 3

    def __init__(self, key, control=False, shift=False, alt=False):
        import ctypes
        import ctypes.util
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                               ctypes.c_int, ctypes.c_int, ctypes.c_int]
        x.XUngrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        assert self.dpy, "no X display"
        self.root = x.XDefaultRootWindow(self.dpy)
        self.code = x.XKeysymToKeycode(self.dpy, x.XStringToKeysym(key.encode()))
        self.mods = (self.CONTROL if control else 0) | (self.SHIFT if shift else 0) | (self.MOD1 if alt else 0)
        x.XGrabKey(self.dpy, self.code, self.mods, self.root, 1, 1, 1)
        x.XSync(self.dpy, 0)

    def release(self):
        if self.dpy:
            self.x.XUngrabKey(self.dpy, self.code, self.mods, self.root)
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
