"""The translation page driven through the real program: typing, cards filled by
stub engines, opening a card, the pin button, answers kept to their own text, and
the card order across a restart."""
import shutil
import subprocess
import tempfile
import time
import urllib.parse

from harness import Program, StubServer, TestCase, default_document, google_stub, transmart_stub, wait_for

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
ENTER = "\ue007"
ESC = "\ue00c"


class Page:
    def __init__(self, app):
        self.app = app

    def find(self, css):
        def look():
            try:
                return self.app.wd.cmd("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
            except RuntimeError:
                return None
        return wait_for(look, what=css)

    def click(self, css):
        self.app.wd.cmd("POST", f"/element/{self.find(css)}/click", {})

    def type(self, css, text):
        self.app.wd.cmd("POST", f"/element/{self.find(css)}/value", {"text": text})

    def card_text(self, name):
        return self.app.js(
            "const el = document.querySelector(`.card[data-engine='${arguments[0]}'] .card-text`);"
            "return el && el.offsetParent ? el.textContent : null", name)

    def error_summary(self, name):
        return self.app.js(
            "const el = document.querySelector(`.card[data-engine='${arguments[0]}'] .error-summary`);"
            "return el && el.offsetParent ? el.textContent : null", name)

    def error_detail(self, name):
        return self.app.js(
            "const el = document.querySelector(`.card[data-engine='${arguments[0]}'] .error-detail`);"
            "return el ? el.textContent : null", name)

    def card_direction(self, name):
        return self.app.js(
            "const el = document.querySelector(`.card[data-engine='${arguments[0]}'] .card-direction`);"
            "return el && el.offsetParent ? el.textContent : null", name)

    def visible_cards(self):
        return self.app.js(
            "return [...document.querySelectorAll('.card')]"
            ".filter(c => c.offsetParent).map(c => c.dataset.engine)")


def language_stubs():
    """Google and Transmart answering "[target]text", so a card shows where it went."""
    def single(req):
        q = urllib.parse.parse_qs(req.query)
        return 200, {}, {"sentences": [{"trans": f"[{q['tl'][0]}]{q['q'][0]}"}, {}], "dict": []}

    def imt(req):
        body = req.json()
        if body["header"]["fn"] == "text_analysis":
            return 200, {}, {"language": "", "sentence_list": [{"str": body["text"]}]}
        blocks = body["source"]["text_block_list"] or []
        return 200, {}, {"header": {"ret_code": "succ"},
                         "auto_translation_list": [f"[{body['target']['lang']}]{b}" for b in blocks]}
    return StubServer({("POST", "/translate_a/single"): single}), StubServer({("POST", "/api/imt"): imt})


def window_above(app):
    out = subprocess.run(["xprop", "-id", str(app.window_id()), "_NET_WM_STATE"],
                         capture_output=True, text=True).stdout
    return "_NET_WM_STATE_ABOVE" in out


class HomePage(TestCase):
    def test_typing_translating_opening_and_pinning(self):
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["transmart", "bing", "baidu"]
        tm, gg = transmart_stub(), google_stub()
        try:
            with Program(config=doc, stubs={"TRANSMART": tm, "GOOGLE": gg}) as app:
                page = Page(app)
                app.listen("updateTransContent")
                page.find(".home textarea")
                self.assertEqual(page.visible_cards(), ["google", "deepl", "baidu", "bing", "transmart"])
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "good morning" + ENTER)

                # Every open card shows its engine's answer; an engine that cannot
                # be reached (bing points at a closed port) says so in one line, with
                # the technical text behind 详情.
                wait_for(lambda: page.card_text("transmart") == "T:good morning", what="transmart's answer")
                bing = app.wait_event("updateTransContent", lambda a: a[0][0]["name"] == "bing")
                error = bing[0][0]["content"]
                self.assertTrue(error)
                self.assertIs(bing[0][0]["error"], True)
                self.assertEqual(bing[0][0]["kind"], "network")
                wait_for(lambda: page.error_summary("bing") == "网络连接失败", what="bing's short error")
                page.click(".card[data-engine='bing'] .error-toggle")
                wait_for(lambda: page.error_detail("bing") == error, what="bing's error details")
                self.assertEqual(app.js("return document.querySelector('.home textarea').value"),
                                 "good morning")
                self.assertEqual(gg.requests, [])
                self.assertEqual(len(tm.requests), 2)

                # Opening the closed google card asks google alone.
                page.click(".card[data-engine='google'] .card-arrow")
                wait_for(lambda: page.card_text("google") == "G:good morning", what="google's answer")
                self.assertEqual(len(gg.requests), 1)
                self.assertEqual(len(tm.requests), 2)
                active = app.call("GetSettings")["windowProperty"]["activeEngines"]
                self.assertEqual(active, ["transmart", "bing", "baidu", "google"])

                # The pin button keeps the window above others, and lets go again.
                self.assertFalse(window_above(app))
                page.click(".pin-button")
                wait_for(lambda: window_above(app), what="the window kept above")
                page.click(".pin-button")
                wait_for(lambda: not window_above(app), what="the window no longer above")

                # Esc puts the window away (minimised: no tray in this session).
                wid = app.window_id()
                page.type(".home textarea", ESC)
                wait_for(lambda: not app.window_mapped(wid), what="the window minimised")
                app.call("Window.Center")  # any call still works; bring it back for the rest
                subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], check=False)
                wait_for(lambda: app.window_mapped(wid), what="the window shown again")

                # Baidu without its keys: the short message, and the link to its form.
                wait_for(lambda: page.error_summary("baidu") == "未填写百度翻译的 APP ID 和密钥",
                         what="baidu's missing-key message")
                self.assertEqual(app.js("return document.querySelector("
                                        "\".card[data-engine='baidu'] .error-link\").textContent.trim()"),
                                 "去设置")
                page.click(".card[data-engine='baidu'] .error-link")
                wait_for(lambda: app.js("const r = document.querySelector('.service-row.active');"
                                        "return r && r.dataset.service") == "baidu",
                         what="baidu's form opened")
                wait_for(lambda: "APP ID" in app.js("return document.querySelector('.service-form').innerText"),
                         what="baidu's form fields")
        finally:
            tm.close()
            gg.close()

    def test_the_greeting_a_late_older_answer_and_new_languages(self):
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["transmart"]

        def imt(req):
            body = req.json()
            if body["header"]["fn"] == "text_analysis":
                return 200, {}, {"language": "en", "sentence_list": [{"str": body["text"]}]}
            blocks = body["source"]["text_block_list"] or []
            if "older" in blocks:
                time.sleep(3)  # the older text's answer comes after the newer one's
            return 200, {}, {"header": {"ret_code": "succ"},
                             "auto_translation_list": [f"[{body['target']['lang']}]{b}" for b in blocks]}
        tm = StubServer({("POST", "/api/imt"): imt})
        blocks = lambda: [r.json()["source"]["text_block_list"] for r in tm.requests
                          if r.json()["header"]["fn"] != "text_analysis"]
        try:
            with Program(config=doc, stubs={"TRANSMART": tm}) as app:
                page = Page(app)
                app.listen("updateTransContent")
                # A click into the box selects the greeting: typing replaces it.
                page.click(".home textarea")
                page.type(".home textarea", "older" + ENTER)
                wait_for(lambda: blocks() == [["older"]], what="the older text sent alone")
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "newer" + ENTER)
                wait_for(lambda: page.card_text("transmart") == "[zh]newer", what="the newer answer")

                # The older text's answer arrives later and is not shown.
                app.wait_event("updateTransContent", lambda a: a[0][0]["content"] == "[zh]older")
                time.sleep(0.3)
                self.assertEqual(page.card_text("transmart"), "[zh]newer")
                tools = page.find(".card[data-engine='transmart'] .card-tools")
                app.wd.cmd("POST", "/actions", {"actions": [{
                    "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                    "actions": [{"type": "pointerMove", "duration": 0,
                                 "origin": {ELEMENT: tools}, "x": 0, "y": 0}]}]})
                page.click(".card[data-engine='transmart'] .tool-collect")
                wait_for(lambda: app.call("ListStars", "", 0, 10)["total"] == 1, what="the star")
                star = app.call("ListStars", "", 0, 10)["items"][0]
                self.assertEqual((star["text"], star["result"]), ("newer", "[zh]newer"))

                # ⇄ asks the open card again in the new direction.
                page.click(".swap-button")
                wait_for(lambda: page.card_text("transmart") == "[en]newer", what="the answer in English")
                self.assertEqual(blocks(), [["older"], ["newer"], ["newer"]])
        finally:
            tm.close()

    def test_direction_follows_the_text_and_the_quick_settings(self):
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["google", "transmart"]
        gg, tm = language_stubs()
        try:
            with Program(config=doc, stubs={"GOOGLE": gg, "TRANSMART": tm}) as app:
                page = Page(app)
                page.find(".home textarea")

                def translate(text, google, transmart, direction):
                    app.js("document.querySelector('.home textarea').select()")
                    page.type(".home textarea", text + ENTER)
                    wait_for(lambda: (page.card_text("google"), page.card_text("transmart"),
                                      page.card_direction("google"), page.card_direction("transmart"))
                             == (google, transmart, direction, direction), what=f"the cards for {text}")

                # With the default settings English goes to Chinese and Chinese to English.
                translate("good morning", "[zh-CN]good morning", "[zh]good morning", "英语 → 中文")
                translate("你好，世界", "[en]你好，世界", "[en]你好，世界", "中文 → 英语")

                # English as the target, chosen in the quick settings.
                page.click(".quick-button")
                page.click(".quick-settings .quick-langs .lang-select:last-child")
                pick = ("const li = [...document.querySelectorAll('.el-select-dropdown__item')]"
                        ".find(o => o.offsetParent && o.textContent.trim() === '英语');"
                        "if (li) li.click(); return !!li")
                wait_for(lambda: app.js(pick), what="the English option")
                wait_for(lambda: app.call("GetSettings")["common"]["tarLang"] == "en", what="the new target saved")
                page.click(".quick-settings .el-dialog__headerbtn")
                wait_for(lambda: app.js(
                    "const s = document.querySelector('.language-bar .bar-target select');"
                    " return s.options[s.selectedIndex].text === '英语'"),
                    what="the pair on the page")
                translate("こんにちは", "[en]こんにちは", "[en]こんにちは", "日语 → 英语")
        finally:
            gg.close()
            tm.close()

    def test_quick_settings_open_under_the_pointer_with_whole_labels_and_no_tooltip(self):
        """In the narrow default window, with a real pointer that hovers, then clicks."""
        with Program(config=default_document()) as app:
            wait_for(lambda: app.js("return !!document.querySelector('.home .quick-button')"), what="home")
            x, y, _, _ = app.window_geometry()
            bx, by = app.js("const r = document.querySelector('.home .quick-button')"
                            ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]")
            subprocess.run(["xdotool", "mousemove", str(int(x + bx)), str(int(y + by))], check=True)
            shown_tip = ("return [...document.querySelectorAll('.vesk-tip')]"
                         ".some(p => p.textContent.trim() === '快捷设置' && !p.hidden)")
            wait_for(lambda: app.js(shown_tip), what="the button's tooltip")
            subprocess.run(["xdotool", "click", "1"], check=True)
            wait_for(lambda: app.js("const d = document.querySelector('.quick-settings');"
                                    "return !!d && d.getBoundingClientRect().width > 0"), what="the dialog")
            wait_for(lambda: not app.js(shown_tip), what="the tooltip to go")
            # Every label and every chosen option in the dialog shows whole, on one line.
            cut = app.js(
                "const d = document.querySelector('.quick-settings');"
                "const els = [...d.querySelectorAll('.el-checkbox__label, .quick-label,"
                " .el-select__selected-item > span, .el-select__placeholder > span')];"
                "return els.filter(e => e.offsetParent && (e.scrollWidth > e.clientWidth + 1"
                " || e.getClientRects().length > 1)).map(e => e.textContent)")
            self.assertEqual(cut, [])
            self.assertIn("自动检测", app.js("return document.querySelector('.quick-settings').innerText"))
            # Text fields write in the page's font, not the browser's default for controls.
            fonts = app.js("return [...document.querySelectorAll('input, textarea')]"
                           ".map(e => getComputedStyle(e).fontFamily.split(',')[0])")
            self.assertTrue(fonts)
            self.assertEqual(set(fonts), {"Nunito"})

    def test_the_first_start_line_names_the_hotkeys_until_closed_for_good(self):
        home = tempfile.mkdtemp(prefix="vesk-e2e-intro-")
        line = "const l = document.querySelector('.intro-line'); return l && l.offsetParent ? l.innerText : null"
        try:
            with Program(home=home) as app:  # a first run: the default document
                text = wait_for(lambda: app.js(line), what="the first start's line")
                for part in ("Ctrl+Shift+P 翻译选中文字", "Ctrl+Shift+O 显示窗口", "Ctrl+Shift+L 开关划词",
                             "选中文字即自动翻译"):
                    self.assertIn(part, text)
                Page(app).click(".intro-line .intro-close")
                wait_for(lambda: app.js(line) is None, what="the line closed")
                wait_for(lambda: app.call("GetSettings")["common"]["introDismissed"] is True,
                         what="the closing in the document")
                app.close_by_user()
                self.assertEqual(app.wait_exit(), 0)
            with Program(home=home) as app:
                wait_for(lambda: app.js("return !!document.querySelector('.home textarea')"), what="home")
                time.sleep(0.5)
                self.assertIsNone(app.js(line))
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_a_word_shows_its_meanings_under_the_translation(self):
        def single(req):
            return 200, {}, {"sentences": [{"trans": "苹果"}, {}],
                             "dict": [{"pos": "noun", "terms": ["苹果", "苹果树"]},
                                      {"pos": "verb", "terms": ["摘苹果"]}]}
        gg = StubServer({("POST", "/translate_a/single"): single})
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["google"]
        try:
            with Program(config=doc, stubs={"GOOGLE": gg}) as app:
                page = Page(app)
                app.js("document.querySelector('.home textarea').select()")
                page.type(".home textarea", "apple" + ENTER)
                rows = ("return [...document.querySelectorAll(\".card[data-engine='google'] .meaning\")]"
                        ".map(r => r.innerText.replace(/\\s+/g, ' ').trim())")
                wait_for(lambda: app.js(rows) == ["n. 苹果；苹果树", "v. 摘苹果"], what="the meanings")
                self.assertTrue(page.card_text("google").startswith("苹果"))
                self.assertIn("bd", urllib.parse.parse_qs(gg.requests[0].query)["dt"])  # asked for
        finally:
            gg.close()

    def test_the_input_box_grows_with_its_text_up_to_a_third_of_the_window(self):
        with Program(config=default_document()) as app:
            page = Page(app)
            box = ".home textarea"
            page.find(box)
            size = ("const b = document.querySelector('.home textarea');"
                    "return [b.getBoundingClientRect().height, b.scrollHeight, b.clientHeight, window.innerHeight]")
            one_line = app.js(size)[0]
            app.js("document.querySelector('.home textarea').value = ''")
            page.type(box, "line")
            for _ in range(3):
                page.type(box, "\ue009\ue007")  # Ctrl+Enter: a new line, no translation
                page.type(box, "\ue009")  # Ctrl up again
                page.type(box, "line")
            three = wait_for(lambda: (lambda r: r if r[0] > one_line * 2 else None)(app.js(size)),
                             what="the box grown for four lines")
            self.assertLessEqual(three[1], three[2] + 2, "four lines fit without scrolling")
            for _ in range(30):
                page.type(box, "\ue009\ue007")
                page.type(box, "\ue009")
                page.type(box, "more")
            full = wait_for(lambda: (lambda r: r if r[1] > r[2] + 2 else None)(app.js(size)),
                            what="the box scrolling its text")
            self.assertLessEqual(full[0], full[3] / 3 + 12, "the box stops at a third of the window")
            self.assertGreater(full[0], three[0])
            app.js("const b = document.querySelector('.home textarea');"
                   "b.value = 'short'; b.dispatchEvent(new Event('input'))")
            wait_for(lambda: app.js(size)[0] <= one_line + 1, what="the box back to one line")

    def test_card_order_survives_a_restart(self):
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = []  # closed cards: every header in view
        with Program(config=doc) as app:
            page = Page(app)
            self.assertEqual(page.visible_cards(), ["google", "deepl", "baidu", "bing", "transmart"])
            self.drag_title_onto(app, page, "transmart", "google")
            wait_for(lambda: page.visible_cards()[0] == "transmart", what="transmart on top")
            order = page.visible_cards()
            wait_for(lambda: [s["name"] for s in app.call("GetSettings")["transServices"]][:5] == order,
                     what="the order in the document")
            app.close_by_user()
            app.wait_exit()
            stored = app.stored_config()
        names = [s["name"] for s in stored["transServices"]]
        self.assertEqual(names[:5], order)
        self.assertEqual(names[5], "vesk")

        with Program(config=stored) as again:
            Page(again).find(".card")
            self.assertEqual(Page(again).visible_cards(), order)

    def drag_title_onto(self, app, page, source, target):
        """A real pointer drag by the card title (WebDriver actions)."""
        src = page.find(f".card[data-engine='{source}'] .card-title")
        dst = page.find(f".card[data-engine='{target}'] .card-title")
        origin = lambda el: {"type": "pointerMove", "duration": 0, "origin": {ELEMENT: el}, "x": 0, "y": 0}
        steps = [origin(src), {"type": "pointerDown", "button": 0}]
        # Small moves first so the drag library sees a drag, then onto the target.
        steps += [{"type": "pointerMove", "duration": 50, "origin": "pointer", "x": 0, "y": -3}] * 3
        steps += [origin(dst), {"type": "pause", "duration": 200},
                  {"type": "pointerMove", "duration": 50, "origin": "pointer", "x": 0, "y": -4},
                  {"type": "pause", "duration": 200}, {"type": "pointerUp", "button": 0}]
        app.wd.cmd("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": steps}]})
        time.sleep(0.5)
