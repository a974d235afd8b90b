"""Photographs the real program's window, light and dark: the translation page
with answers from stub engines (and a missing Baidu key), a word with its
meanings, the quick settings and every settings page. Not a test; run it to look at the page:

    scripts/with-x.sh python3 tests/e2e/screens.py OUTDIR [--chromium] [light|dark ...]

With --chromium the page runs in Chromium as the Windows window serves it
(chromium.py), photographed as its view shows it; names end in "-chromium".
"""
import os
import struct
import sys
import time
import zlib

from chromium import ChromiumProgram
from harness import Program, default_document, google_stub, transmart_stub, wait_for

PAGES = [("common", "自动复制译文"), ("transService", "翻译服务"), ("hotkey", "使用快捷键事半功倍"),
         ("book", "历史记录"), ("update", "软件信息"), ("about", "时间线")]


def png(width, height, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def shoot(app, out, name):
    time.sleep(0.8)  # toasts settle
    wait_for(lambda: app.js("return document.getAnimations().every(a => a.playState !== 'running')"),
             what="animations at rest")
    if isinstance(app, ChromiumProgram):
        app.screenshot(os.path.join(out, name + "-chromium.png"))
        return
    # What the X server shows, as a user sees it (WebDriver's own capture can stall).
    with open(os.path.join(out, name + ".png"), "wb") as f:
        f.write(png(*app.window_pixels()))


def run(out, theme, program=Program):
    doc = default_document()
    doc["common"]["theme"] = theme
    doc["windowProperty"]["activeEngines"] = ["google", "baidu", "transmart", "bing"]
    doc["windowProperty"]["size"] = {"width": 360, "height": 640}
    words = {"apple": [{"pos": "noun", "terms": ["苹果", "苹果树", "苹果公司"]},
                       {"pos": "adjective", "terms": ["苹果色的"]}]}
    stubs = {"GOOGLE": google_stub(words=words), "TRANSMART": transmart_stub()}
    try:
        with program(config=doc, stubs=stubs) as app:
            wait_for(lambda: app.js("return !!document.querySelector('.home textarea')"), what="home")
            wait_for(lambda: app.call("Window.GetSize") == {"w": 360, "h": 640}, what="the size")
            app.js("const t = document.querySelector('.home textarea');"
                   "t.value = 'Hello, world'; t.dispatchEvent(new Event('input'));"
                   "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
            wait_for(lambda: "G:Hello" in app.js("return document.body.innerText"), what="answers")
            app.call("StarCard", {"text": "Hello, world", "engine": "google", "result": "G:Hello, world",
                                  "direction": "en→zh", "app": "gedit"})
            shoot(app, out, f"home-{theme}")
            app.js("const t = document.querySelector('.home textarea');"
                   "t.value = 'apple'; t.dispatchEvent(new Event('input'));"
                   "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
            wait_for(lambda: app.js("return !!document.querySelector('.card-meanings')"), what="meanings")
            shoot(app, out, f"word-{theme}")
            app.js("document.querySelector('.home .quick-button').click()")
            wait_for(lambda: app.js("return !!document.querySelector('.quick-settings')"), what="quick settings")
            shoot(app, out, f"quick-{theme}")
            app.js("document.querySelector('.quick-settings .el-dialog__headerbtn').click()")
            app.js("document.querySelector('.home .header-button').click()")
            wait_for(lambda: app.js("return !!document.querySelector('.setting-layout')"), what="settings")
            for page, marker in PAGES:
                app.js("location.hash = arguments[0]", "#/setting/" + page)
                wait_for(lambda: marker in app.js("return document.body.innerText"), what=page)
                shoot(app, out, f"setting-{page}-{theme}")
                if page == "transService":
                    # The large models' list with its presets menu open.
                    app.js("[...document.querySelectorAll('.setting-layout label, .setting-layout span')]"
                           ".find(e => e.textContent.trim() === 'AI大模型').click()")
                    wait_for(lambda: app.js("return !!document.querySelector('[data-action=add-instance]')"),
                             what="the large models")
                    app.js("document.querySelector('[data-action=add-instance]').click()")
                    wait_for(lambda: app.js("return !!document.querySelector('[data-preset]')"),
                             what="the presets")
                    shoot(app, out, f"setting-ai-{theme}")
                    app.js("document.body.dispatchEvent(new MouseEvent('click', {bubbles: true}))")
    finally:
        for s in stubs.values():
            s.close()


if __name__ == "__main__":
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    chromium = "--chromium" in sys.argv[2:]
    for theme in [a for a in sys.argv[2:] if a != "--chromium"] or ["light", "dark"]:
        run(out, theme, ChromiumProgram if chromium else Program)
