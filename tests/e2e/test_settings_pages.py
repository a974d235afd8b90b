"""The settings pages driven through the real program: clicks and typing over
WebDriver, effects checked in the back end's document and the saved file."""
import json
import subprocess
import time
import unittest

from harness import KeyGrab, Program, TestCase, default_document, wait_for

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Page:
    """Real pointer and keyboard input into the program's page."""

    def __init__(self, app):
        self.app = app

    def find(self, xpath):
        def look():
            try:
                return self.app.wd.cmd("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]
            except RuntimeError:
                return None
        return wait_for(look, what=xpath)

    def click(self, xpath):
        # Pop-ups open with an animation, and a toast may lie over the target for a
        # moment; until then a click is refused.
        def attempt():
            try:
                self.app.wd.cmd("POST", f"/element/{self.find(xpath)}/click", {})
                return True
            except RuntimeError as e:
                if any(w in str(e) for w in ("not interactable", "stale", "intercepted")):
                    return False
                raise
        wait_for(attempt, what=f"a click on {xpath}")

    def type(self, xpath, text):
        self.app.wd.cmd("POST", f"/element/{self.find(xpath)}/value", {"text": text})

    def open(self, path, marker):
        if not self.app.js("return !!document.querySelector('.setting-layout')"):
            # The way a user enters: the home page's gear, which also sizes the window.
            wait_for(lambda: self.app.js("return !!document.querySelector('.home .header-button')"),
                     what="the home page")
            self.click("(//div[contains(@class,'home')]//button[contains(@class,'header-button')])[1]")
            wait_for(lambda: self.app.js("return !!document.querySelector('.setting-layout')"),
                     what="the settings layout")
        self.app.js("location.hash = arguments[0]", path)
        wait_for(lambda: self.app.js("return document.body.innerText.includes(arguments[0])", marker),
                 what=f"{path} showing {marker}")

    def save_backs(self):
        return self.app.output().count("bridge answered: SetSettings")

    def settle_save_backs(self, quiet=1.5):
        """Waits until no save-back has arrived for `quiet` seconds."""
        last, since = self.save_backs(), time.monotonic()
        while time.monotonic() - since < quiet:
            time.sleep(0.2)
            now = self.save_backs()
            if now != last:
                last, since = now, time.monotonic()
        return last


def row_switch(label):
    # The whole row, not the label's wrapper (el-form-item__label-wrap) around it.
    return (f"//label[normalize-space()='{label}']/ancestor::div[contains(concat(' ', @class, ' '), ' el-form-item ')][1]"
            "//div[contains(@class,'el-switch')]")


def service_row(name):
    return f"//div[contains(@class,'service-row') and @data-service='{name}']"


def card_shown(app, name):
    return app.js("const c = document.querySelector(`.card[data-engine='${arguments[0]}']`);"
                  "return !!c && c.offsetParent !== null && !!c.querySelector('.card-head')", name)


class GeneralPage(TestCase):
    def test_one_switch_sends_one_save_back_carrying_it(self):
        doc = default_document()
        del doc["common"]["proxy"]  # a file from before the member existed
        with Program(config=doc) as app:
            page = Page(app)
            page.open("#/setting/common", "自动复制译文")
            before = page.settle_save_backs()
            self.assertFalse(app.call("GetSettings")["common"]["autoCopy"])

            page.click(row_switch("自动复制译文"))
            wait_for(lambda: app.call("GetSettings")["common"]["autoCopy"] is True, what="autoCopy on")
            self.assertEqual(page.settle_save_backs() - before, 1, app.output())

            # 网络代理 is stored in the document's common.proxy, filled in from the default.
            self.assertEqual(app.call("GetSettings")["common"]["proxy"], {"enable": False, "url": ""})
            page.click(row_switch("网络代理"))
            page.type("//div[@data-row='proxy-url']//input", "http://127.0.0.1:9")
            wait_for(lambda: app.call("GetSettings")["common"]["proxy"] ==
                     {"enable": True, "url": "http://127.0.0.1:9"}, what="the proxy in the document")


CTRL, SHIFT, RELEASE, F1, F3 = "\ue009", "\ue008", "\ue000", "\ue031", "\ue033"


def row_note(app, name):
    return app.js("const n = document.querySelector(`[data-note='${arguments[0]}']`);"
                  "return n ? n.textContent.trim() : ''", name)


def x_key(app, keys):
    """A real key press through the X server (global grabs see it), to the program's window."""
    subprocess.run(["xdotool", "windowfocus", "--sync", app.window_id()], check=False)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


class HotkeyPage(TestCase):
    def test_recording_pauses_hotkeys_and_clashes_and_refusals_show_on_the_row(self):
        # Ctrl+F3 is another program's.
        with KeyGrab("F3", control=True), Program(config=default_document()) as app:
            page = Page(app)
            page.open("#/setting/hotkey", "使用快捷键事半功倍")
            wait_for(lambda: "bridge delivered: hotkeyStatus" in app.output(), what="the start-up registration")
            field = "//input[@data-hotkey='showWindow']"
            hotkey = lambda: app.call("GetSettings")["hotkey"]["showWindow"]
            text = lambda: app.js("return document.body.innerText")
            fired = lambda name: app.output().count(f"Global hotkey name is : {name}")
            value = lambda: app.js("return document.querySelector(arguments[0]).value",
                                   "input[data-hotkey='showWindow']")

            page.type(field, CTRL + F1 + RELEASE)
            wait_for(lambda: hotkey() == "Ctrl+F1", what="Ctrl+F1 in the document")
            wait_for(lambda: "快捷键已更新" in text(), what="the success toast")
            self.assertIn("bridge answered: SuspendHotkeys ok", app.output())

            # While the row records, translate's Ctrl+Shift+P reaches the field instead
            # of firing, and the clash is told on the row.
            x_key(app, "ctrl+shift+p")
            wait_for(lambda: row_note(app, "showWindow") == "Ctrl+Shift+P 已用于「划词翻译」，请换一个组合",
                     what="the clash on the row")
            self.assertEqual(fired("translate"), 0)
            self.assertEqual(hotkey(), "Ctrl+F1")

            # Another program's combination: refused, the row says so, Ctrl+F1 stays.
            page.type(field, CTRL + F3 + RELEASE)
            wait_for(lambda: "bridge answered: RegisterHotkey failed" in app.output(), what="the refusal")
            wait_for(lambda: "被其他程序占用" in row_note(app, "showWindow"), what="the refusal on the row")
            self.assertNotIn("status: 0", text())
            wait_for(lambda: value() == "Ctrl+F1", what="the field restored")
            self.assertEqual(hotkey(), "Ctrl+F1")

            # Left, the row stops recording: the keys work again.
            app.js("document.activeElement.blur()")
            wait_for(lambda: app.output().count("bridge answered: SuspendHotkeys ok") >= 2, what="the resume")
            time.sleep(0.6)
            x_key(app, "ctrl+F1")
            wait_for(lambda: fired("showWindow") == 1, timeout=30, what="Ctrl+F1 firing")

            # "[" has no entry in the key table: refused at once, nothing registered.
            registrations = app.output().count("bridge answered: RegisterHotkey")
            page.type(field, CTRL + "[" + RELEASE)
            wait_for(lambda: "不支持的按键" in text(), what="the refusal of an unbindable key")
            self.assertEqual(app.output().count("bridge answered: RegisterHotkey"), registrations)
            app.js("document.activeElement.blur()")

            # × releases the binding.
            page.click("//button[@data-clear='showWindow']")
            wait_for(lambda: hotkey() == "", what="the cleared binding in the document")
            time.sleep(0.6)
            x_key(app, "ctrl+F1")
            self.assertIn("bridge answered: RegisterHotkey ok", app.output())
            app.call("RegisterHotkey", "pronounce", "Ctrl+F2")
            x_key(app, "ctrl+F2")
            wait_for(lambda: "Global hotkey name is : pronounce" in app.output(), timeout=30,
                     what="a later key served")
            self.assertEqual(fired("showWindow"), 1)

    def test_a_binding_another_program_holds_at_start_shows_on_its_row_and_once_at_home(self):
        with KeyGrab("p", control=True, shift=True), Program(config=default_document()) as app:
            notice = "return (document.querySelector('.cards-notice') || {}).textContent || ''"
            wait_for(lambda: app.js(notice) == "快捷键 Ctrl+Shift+P 被其他程序占用", timeout=30,
                     what="the line on the home page")
            self.assertIn("Init hotkey error: Translate", app.output())
            self.assertEqual(app.call("HotkeyStatus"), {"translate": {"keys": "Ctrl+Shift+P", "reason": "busy"}})
            page = Page(app)
            page.open("#/setting/hotkey", "使用快捷键事半功倍")
            wait_for(lambda: row_note(app, "translate") == "被其他程序占用", what="the row's failure")
            self.assertEqual(row_note(app, "showWindow"), "")
            page.click("//span[contains(@class,'home-link')]")
            wait_for(lambda: app.js("return !!document.querySelector('.home textarea')"), what="home again")
            self.assertEqual(app.js(notice).count("Ctrl+Shift+P"), 1)


class ServicePage(TestCase):
    def test_add_and_remove_a_service_shows_and_hides_its_card(self):
        doc = default_document()
        vesk = next(s for s in doc["transServices"] if s["name"] == "vesk")
        vesk["state"] = True
        vesk["check"] = "notSelected"
        doc["windowProperty"]["activeEngines"] = ["google", "vesk"]
        with Program(config=doc) as app:
            page = Page(app)
            wait_for(lambda: card_shown(app, "google"), what="the home page")
            self.assertFalse(card_shown(app, "vesk"))

            page.open("#/setting/transService", "谷歌翻译")
            self.assertFalse(app.js("return !!document.querySelector(`[data-service='vesk']`)"))
            def add_through_the_menu():
                # A click that lands while the menu is still opening can be lost; choose again.
                try:
                    if not app.js("return !!document.querySelector('.el-dropdown-menu__item')"
                                  " && document.querySelector('.el-dropdown-menu__item').offsetParent !== null"):
                        page.click("//button[@data-action='add']")
                    page.click("//li[contains(@class,'el-dropdown-menu__item') and normalize-space()='Vesk翻译']")
                    return wait_for(lambda: app.js("return !!document.querySelector(`[data-service='vesk']`)"),
                                    timeout=5, what="the vesk row")
                except AssertionError:
                    return False
            wait_for(add_through_the_menu, timeout=60, what="vesk added through the menu")
            page.find(service_row("vesk"))
            wait_for(lambda: next(s for s in app.call("GetSettings")["transServices"]
                                  if s["name"] == "vesk")["check"] == "selected", what="vesk added")

            page.click("//span[contains(@class,'home-link')]")
            wait_for(lambda: card_shown(app, "vesk"), what="the vesk card")

            page.open("#/setting/transService", "Vesk翻译")
            page.click(service_row("vesk"))
            page.click("//button[@data-action='remove']")
            wait_for(lambda: not app.js("return !!document.querySelector(`[data-service='vesk']`)"),
                     what="the row to vanish")
            stored = next(s for s in app.call("GetSettings")["transServices"] if s["name"] == "vesk")
            self.assertEqual((stored["check"], stored["state"]), ("notSelected", True))

            page.click("//span[contains(@class,'home-link')]")
            wait_for(lambda: card_shown(app, "google"), what="the home page again")
            self.assertFalse(card_shown(app, "vesk"))

    def test_fast_typing_into_each_field_after_a_round_lands_whole(self):
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["baidu"]
        with Program(config=doc) as app:
            page = Page(app)
            wait_for(lambda: app.js("return !!document.querySelector('.home textarea')"), what="home")
            app.js("document.querySelector('.home textarea').select()")
            page.type("//textarea", "hello\ue007")
            page.click("//div[@data-engine='baidu']//a[contains(@class,'error-link')]")
            typed = {"id": "bar-appid", "key": "bar-baidu-key"}
            for member, text in typed.items():
                page.click(f"//div[@data-panel='form']//input[@data-field='{member}']")
                # Real key presses at about 50 a second, the first edit of this run.
                subprocess.run(["xdotool", "windowfocus", "--sync", app.window_id()], check=False)
                subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
                # The keys are X events the view may still be taking in; the next
                # field's click comes another way and must not overtake them.
                wait_for(lambda: app.js(f"return document.querySelector('[data-panel=form] input[data-field={member}]')"
                                        ".value") == text, what=f"the {member} field typed")
            baidu = lambda: next(s for s in app.call("GetSettings")["transServices"] if s["name"] == "baidu")
            wait_for(lambda: {k: baidu()["form"].get(k) for k in typed} == typed, what="each field whole")
            self.assertEqual(app.js("return [...document.querySelectorAll('[data-panel=form] input[data-field]')]"
                                    ".map(i => i.value)"), list(typed.values()))

    def test_baidu_credentials_are_stored_protected(self):
        app_id, key = "20261215000777", "Zq8-secret-key-xY3"
        doc = default_document()
        baidu = next(s for s in doc["transServices"] if s["name"] == "baidu")
        # Nothing may leave the machine, not even through the system browser.
        baidu["sections"]["msgs"] = ['见 <a href="http://127.0.0.1:9/baidu-help">帮助</a>']
        with Program(config=doc) as app:
            page = Page(app)
            page.open("#/setting/transService", "百度翻译")
            page.click(service_row("baidu"))
            form = "//div[@data-panel='form']"
            page.type(f"{form}//input[@placeholder='请输入 APP ID']", app_id)
            page.type(f"{form}//input[@type='password']", key)
            wait_for(lambda: next(s for s in app.call("GetSettings")["transServices"]
                                  if s["name"] == "baidu")["form"] == {"id": app_id, "key": key, "domain": "generate"},
                     what="the credentials in the document")
            # The help text's link goes to the system browser; the page stays.
            here = app.js("return location.href")
            page.click(f"{form}//a")
            wait_for(lambda: "bridge answered: Browser.Open ok" in app.output(), what="Browser.Open")
            self.assertEqual(app.js("return location.href"), here)

            app.close_by_user()
            self.assertEqual(app.wait_exit(), 0, app.output())
            with open(app.config_path, encoding="utf-8") as f:
                text = f.read()
            self.assertNotIn(app_id, app.output())
            self.assertNotIn(key, app.output())
        self.assertNotIn(app_id, text)
        self.assertNotIn(key, text)
        baidu = next(s for s in json.loads(text)["transServices"] if s["name"] == "baidu")
        self.assertTrue(baidu["form"]["id"])
        self.assertTrue(baidu["form"]["key"])


if __name__ == "__main__":
    unittest.main()
