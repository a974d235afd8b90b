"""The page in Chromium, served and bridged as the Windows window does it, over the
real back end (chromium.py): translating with cards filled by stub engines, a
streamed answer, a star, cards dragged into order, the settings pages, the word book
and the update page."""
import threading

from chromium import ChromiumProgram
from harness import StubServer, TestCase, default_document, transmart_stub, wait_for
from test_ai_stream import sse
from test_home_page import ENTER, Page

AI_KEY = "sk-chromium-never-logged"
# The text fields the browser would check the spelling of.
SPELLCHECKED = ("return [...document.querySelectorAll('textarea, input:not([type=checkbox]):not([type=radio])')]"
                ".filter(e => e.spellcheck).map(e => e.outerHTML.slice(0, 80))")


class ChromiumPage(Page):
    """test_home_page's Page with real input through the DevTools protocol."""

    def find(self, css):
        return wait_for(lambda: self.app.js("return !!document.querySelector(arguments[0])", css),
                        what=css)

    def click(self, css):
        self.find(css)
        self.app.click(css)

    def type(self, css, text):
        self.app.js("document.querySelector(arguments[0]).focus()", css)
        for i, part in enumerate(text.split(ENTER)):
            if i:
                self.app.key("Enter", key_code=13)
            if part:
                self.app.type(part)


def streaming_stub(rest):
    """An OpenAI-style chat answering "Guten", then " Morgen" once rest is set."""
    def chat(req):
        def write(out):
            out.write(sse("Guten"))
            out.flush()
            rest.wait(30)
            out.write(sse(" Morgen") + b"data: [DONE]\n\n")
        return 200, {"Content-Type": "text/event-stream"}, write
    return StubServer({("POST", "/v1/chat/completions"): chat})


def update_stub(version):
    return StubServer({("POST", "/soft_update"): lambda req: (
        200, {}, {"version": version, "readme": "fixes", "download": "http://127.0.0.1:9/setup.exe"})})


class ChromiumWindow(TestCase):
    def assert_served_as_the_window_serves(self, app):
        # Every page file came from the embedded files; nothing else was asked for.
        self.assertTrue(app.requests)
        for url, status in app.requests:
            self.assertTrue(url.startswith("https://app.vesk.invalid/"), url)
            self.assertEqual(status, 200, url)
        self.assertEqual(app.page_errors, [])

    def test_translate_stream_and_star_on_the_home_page(self):
        rest = threading.Event()
        ai, tm = streaming_stub(rest), transmart_stub()
        doc = default_document()
        for svc in doc["transServices"]:
            if svc["name"] == "openai":
                svc["state"] = True
                svc["form"].update({"url": ai.url + "/v1", "key": AI_KEY, "model": "m"})
        doc["windowProperty"]["activeEngines"] = ["transmart", "bing", "openai"]
        typing = "return !!document.querySelector(\".card[data-engine='openai'] .typing-indicator\")"
        try:
            with ChromiumProgram(config=doc, stubs={"TRANSMART": tm}) as app:
                page = ChromiumPage(app)
                page.find(".home textarea")
                # The window took the document's size from the page's call.
                self.assertIn("resize 300x620", app.did)
                self.assertEqual(app.js(SPELLCHECKED), [])
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "good morning" + ENTER)

                wait_for(lambda: page.card_text("transmart") == "T:good morning", what="transmart's answer")
                wait_for(lambda: page.card_text("openai") == "Guten", what="the first streamed piece")
                self.assertTrue(app.js(typing))
                rest.set()
                wait_for(lambda: page.card_text("openai") == "Guten Morgen", what="the whole stream")
                wait_for(lambda: not app.js(typing), what="the typing indicator gone")
                # bing points at a closed port: one short line, the text behind 详情.
                wait_for(lambda: page.error_summary("bing") == "网络连接失败", what="bing's short error")
                page.click(".card[data-engine='bing'] .error-toggle")
                wait_for(lambda: page.error_detail("bing"), what="bing's error details")
                self.assertEqual(app.js("return document.querySelector('.home textarea').value"),
                                 "good morning")

                page.click(".card[data-engine='transmart'] .tool-collect")
                wait_for(lambda: app.js("return !!document.querySelector("
                                        "\".card[data-engine='transmart'] .tool-collect.starred\")"),
                         what="the filled star")
                stars = app.call("ListStars", "", 0, 10)["items"]
                self.assertEqual([(s["text"], s["result"]) for s in stars],
                                 [("good morning", "T:good morning")])
                # The quick settings open over the page without moving it.
                edge = "return document.querySelector('.home .listen-switch').getBoundingClientRect().right"
                before = app.js(edge)
                page.click(".home .quick-button")
                page.find(".quick-settings")
                wait_for(lambda: app.js("return document.getAnimations().length === 0"), what="the dialog shown")
                self.assertEqual(app.js(edge), before)

                # Only texts are calls: a message of any other JSON is dropped by the window.
                app.js("window.chrome.webview.postMessage({id: 1, method: 'GetSettings', args: []})")
                wait_for(lambda: "bridge: message is not a text" in app.output(), what="the object dropped")

                self.assertEqual(len(tm.requests), 2)
                self.assertEqual(ai.requests[0].json()["messages"][-1],
                                 {"role": "user", "content": "good morning"})
                self.assertNotIn(AI_KEY, app.output())
                self.assert_served_as_the_window_serves(app)
        finally:
            rest.set()
            ai.close()
            tm.close()

    def test_settings_pages_word_book_and_update(self):
        pages = [("common", "自动复制译文"), ("transService", "翻译服务"), ("hotkey", "使用快捷键事半功倍"),
                 ("book", "历史记录"), ("update", "软件信息"), ("about", "时间线")]
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["transmart"]
        tm, upd = transmart_stub(), update_stub("99.0.0")
        try:
            with ChromiumProgram(config=doc, stubs={"TRANSMART": tm, "UPDATE": upd}) as app:
                page = ChromiumPage(app)
                app.call("CallTranslator", "transmart", "good evening")
                wait_for(lambda: app.call("ListHistory", "", 0, 10)["total"] == 1, what="the history")

                # Cards are ordered by dragging their title, and the document keeps the order.
                self.assertEqual(page.visible_cards(), ["google", "deepl", "baidu", "bing", "transmart"])
                app.drag(".card[data-engine='transmart'] .card-title", ".card[data-engine='google'] .card-title")
                wait_for(lambda: page.visible_cards()[0] == "transmart", what="transmart on top")
                order = page.visible_cards()
                wait_for(lambda: [s["name"] for s in app.call("GetSettings")["transServices"]][:5] == order,
                         what="the order in the document")

                page.click(".home .header-button")
                wait_for(lambda: app.js("return !!document.querySelector('.setting-layout')"), what="settings")
                for name, marker in pages:
                    app.js("location.hash = arguments[0]", "#/setting/" + name)
                    wait_for(lambda: app.js("return document.body.innerText.includes(arguments[0])", marker),
                             what=f"the {name} page")
                    # Chromium marks spelling in text fields unless the page says no.
                    self.assertEqual(app.js(SPELLCHECKED), [], name)

                # A switch on the general page reaches the back end's document.
                app.js("location.hash = '#/setting/common'")
                page.find(".el-switch")
                app.js("const row = [...document.querySelectorAll('.el-form-item')]"
                       ".find(r => r.innerText.includes('自动复制译文'));"
                       "row.querySelector('.el-switch').setAttribute('data-e2e', 'auto-copy')")
                page.click("[data-e2e='auto-copy']")
                wait_for(lambda: app.call("GetSettings")["common"]["autoCopy"] is True, what="autoCopy on")

                # A hotkey row records the combination pressed, and the back end takes it.
                app.js("location.hash = '#/setting/hotkey'")
                page.click("input[data-hotkey='showWindow']")
                app.chord("Control", "F1")
                wait_for(lambda: app.call("GetSettings")["hotkey"]["showWindow"] == "Ctrl+F1",
                         what="Ctrl+F1 in the document")
                self.assertIn("bridge answered: SuspendHotkeys ok", app.output())

                # The word book finds the history entry as one types.
                app.js("location.hash = '#/setting/book'")
                app.js("[...document.querySelectorAll('.el-tabs__item')]"
                       ".find(t => t.innerText.includes('历史记录')).setAttribute('data-e2e', 'history')")
                page.click("[data-e2e='history']")
                page.type(".book-search input", "even")
                wait_for(lambda: any("good evening" in r and "T:good evening" in r for r in app.js(
                    "return [...document.querySelectorAll('.book-table .el-table__body tbody tr')]"
                    ".map(r => r.innerText)")), what="the entry found")

                # The update page offers the newer version from the update server.
                app.js("location.hash = '#/setting/update'")
                asked = len(upd.requests)
                page.click("[data-action='check']")
                wait_for(lambda: app.js("return document.querySelector(\"[data-field='latest']\")?.textContent")
                         == "99.0.0", what="the newer version")
                page.find("[data-action='download']")
                self.assertEqual(len(upd.requests), asked + 1)
                # Esc goes back to the translator, at its own size.
                app.js("document.activeElement?.blur()")
                app.chord("Escape")
                page.find(".home textarea")
                wait_for(lambda: app.call("Window.GetSize") == {"w": 300, "h": 620}, what="the home size")

                # A web address leaves for the system browser; the view keeps the page.
                app.js("location.href = 'https://example.com/away'")
                wait_for(lambda: "open https://example.com/away" in app.did, what="the browser asked")
                self.assertEqual(app.call("Window.GetSize"), {"w": 300, "h": 620})
                self.assertTrue(app.js("return location.href.startsWith('https://app.vesk.invalid/')"))
                self.assertEqual([u for u, _ in app.requests if "example.com" in u], ["https://example.com/away"])
                app.requests[:] = [r for r in app.requests if "example.com" not in r[0]]
                self.assert_served_as_the_window_serves(app)
        finally:
            tm.close()
            upd.close()
