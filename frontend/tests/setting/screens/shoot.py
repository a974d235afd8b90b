"""Photographs every settings page: the built page in WebKit's MiniBrowser,
driven by WebKitWebDriver, with the native shell replaced by mockTransport.js.
Run under an X server of its own:  xvfb-run -a python3 shoot.py OUTDIR"""
import base64
import functools
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FRONTEND = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
ROOT = os.path.dirname(FRONTEND)
DIST = os.environ.get("VESK_PAGE_DIST", os.path.join(FRONTEND, "dist"))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/screens.html":
            with open(os.path.join(DIST, "index.html"), encoding="utf-8") as f:
                html = f.read()
            with open(os.path.join(ROOT, "assets", "default.json"), encoding="utf-8") as f:
                doc = json.load(f)
            doc["common"]["configFolder"] = "/home/user/VeskTranslator"
            doc["common"]["hcMode"] = "showLevitatedTools"
            doc["common"]["hcArea"] = "whitelist"
            doc["common"]["whiteList"] = [{"label": "浏览器", "value": "browser"},
                                          {"label": "文档阅读器", "value": "reader"}]
            inject = ("<script>window.__screenDoc = " + json.dumps(doc, ensure_ascii=False) +
                      "</script><script src=\"/mockTransport.js\"></script>")
            html = html.replace("<head>", "<head>" + inject, 1)
            body = html.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path == "/mockTransport.js":
            self.path = "/../tests/setting/screens/mockTransport.js"
            with open(os.path.join(HERE, "mockTransport.js"), "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_GET()

    def log_message(self, *a):
        pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.sid = None

    def send(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read() or b"null").get("value")

    def cmd(self, method, path, body=None):
        return self.send(method, f"/session/{self.sid}{path}", body)

    def js(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    port = free_port()
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(Handler, directory=DIST))
    threading.Thread(target=server.serve_forever, daemon=True).start()

    wd_port = free_port()
    wd = subprocess.Popen(["WebKitWebDriver", f"--port={wd_port}"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        d = Driver(wd_port)
        for _ in range(100):
            try:
                d.send("GET", "/status")
                break
            except OSError:
                time.sleep(0.2)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": MINIBROWSER, "args": ["--automation"]}}}}
        d.sid = d.send("POST", "/session", caps)["sessionId"]
        d.cmd("POST", "/window/rect", {"width": 850, "height": 580})
        d.cmd("POST", "/url", {"url": f"http://127.0.0.1:{port}/screens.html#/setting/common"})

        def wait(script, what, timeout=60):
            end = time.time() + timeout
            while time.time() < end:
                if d.js(script):
                    return
                time.sleep(0.3)
            raise SystemExit(f"timed out waiting for {what}")

        def shot(name):
            time.sleep(1.2)
            png = base64.b64decode(d.cmd("GET", "/screenshot"))
            with open(os.path.join(outdir, name + ".png"), "wb") as f:
                f.write(png)
            print("wrote", name)

        wait("return !!document.querySelector('.setting-layout') && "
             "document.body.innerText.includes('自动朗读原文') && "
             "window.__screenCalls.some(c => c.method === 'SetSettings')", "the settings layout")
        shot("common")
        d.js("const p = document.querySelector('.setting-page'); p.scrollTop = p.scrollHeight")
        shot("common-bottom")
        d.js("document.querySelector('.setting-page').scrollTop = 0")

        def go(path, marker):
            d.js("location.hash = arguments[0]", path)
            wait(f"return location.hash === '#{path}' && document.body.innerText.includes({json.dumps(marker)})", path)

        go("/setting/transService", "谷歌翻译")
        shot("transService")
        d.js("document.querySelector('[data-service=\"deepl\"]').click()")
        shot("transService-deepl")
        d.js("document.querySelector('[data-action=\"add\"]').click()")
        shot("transService-add")
        d.js("document.body.click()")
        go("/setting/ttsService", "文本转语音")
        shot("ttsService")
        go("/setting/hotkey", "使用快捷键事半功倍")
        shot("hotkey")
        go("/setting/book", "")
        shot("book")
        go("/setting/update", "软件信息")
        shot("update")
        d.js("document.querySelector('[data-action=\"check\"]').click()")
        wait("return !!document.querySelector('[data-action=\"download\"]')", "the download button")
        d.js("document.querySelector('[data-action=\"download\"]').click()")
        wait("return !!document.querySelector('[data-area=\"progress\"]')", "the progress bar")
        d.js("window.__screenEmit('downloadBar', 0.4237)")
        shot("update-downloading")
        d.js("window.__screenEmit('downloadBar', 1)")
        wait("return !!document.querySelector('.el-message-box')", "the install prompt")
        shot("update-install")
        d.js("[...document.querySelectorAll('.el-message-box button')].find(b => b.textContent.includes('取消')).click()")
        go("/setting/about", "时间线")
        shot("about")
        calls = d.js("return window.__screenCalls.map(c => c.method)")
        print("bridge calls:", json.dumps(sorted(set(calls))))
        d.send("DELETE", f"/session/{d.sid}")
    finally:
        wd.terminate()
        wd.wait(10)
        server.shutdown()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/tmp/vesk-setting-screens")
