"""Text taken from another application, through the real program: the translate
hotkey over a word selected in a GTK text window, and a mouse drag over text while
selection translation is on. The keys and the mouse are driven with xdotool as a
user would; stub engines answer on loopback."""
import os
import subprocess
import tempfile
import time
import urllib.parse

from harness import (Program, StubServer, TestCase, default_document, google_stub, parse_xwd,
                     transmart_stub, wait_for)

EARLIER_CLIPBOARD = "剪贴板里原来的 text"


def xdo(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                          timeout=30).stdout.strip()


def read_selection(which):
    """The text of an X selection, or None when nobody serves it."""
    try:
        r = subprocess.run(["xclip", "-selection", which, "-o"], capture_output=True, timeout=10)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout.decode("utf-8", errors="replace") if r.returncode == 0 else None


class Clipboard:
    """Another application owning the clipboard with a text (xclip in the foreground,
    so it can be ended by its id; it ends by itself once another client takes over)."""

    def __init__(self, text):
        self.text = text

    def __enter__(self):
        self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdin.write(self.text.encode())
        self.proc.stdin.close()
        wait_for(lambda: read_selection("clipboard") == self.text, what="xclip owning the clipboard")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)
        return False


class TextWindow:
    """An editable GTK text window (zenity) at a fixed place on the screen, well
    clear of the program's centred window. app_class: the application name the
    window gives the window manager (as if another program showed it)."""

    def __init__(self, text, x=40, y=120, app_class=None):
        self.text, self.x, self.y = text, x, y
        self.extra = [f"--class={app_class}"] if app_class else []

    def __enter__(self):
        fd, self.path = tempfile.mkstemp(prefix="vesk-e2e-text-", suffix=".txt")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(self.text)
        self.proc = subprocess.Popen(
            ["zenity", "--text-info", "--editable", f"--filename={self.path}", "--width=420",
             "--height=300", "--title=e2e text", *self.extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            # Polled rather than --sync: xdotool gives up with BadWindow when another
            # window goes away during its walk.
            self.wid = wait_for(lambda: (xdo("search", "--onlyvisible", "--pid", self.proc.pid)
                                         .split() or [None])[-1],
                                timeout=30, what="the text window")
            xdo("windowmove", self.wid, self.x, self.y)
            self.focus()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(10)
        os.unlink(self.path)
        return False

    def focus(self):
        def active():
            xdo("windowactivate", self.wid)
            return xdo("getactivewindow") == self.wid
        wait_for(active, timeout=20, interval=0.3, what="the text window in front")

    def lines(self):
        """Screen boxes (left, top, right, bottom) of the inked pixels of each line
        of text, measured once while nothing is selected (selected text is drawn
        light on dark)."""
        if not hasattr(self, "boxes"):
            count = len(self.text.splitlines())
            def measured():
                boxes = self._measure()
                return boxes if len(boxes) == count else None
            self.boxes = wait_for(measured, timeout=20, interval=0.5,
                                  what="the text in the text window")
        return self.boxes

    def _measure(self):
        info = subprocess.run(["xwininfo", "-id", self.wid], capture_output=True, text=True,
                              timeout=10).stdout
        g = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        ox, oy = int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"])
        data = subprocess.run(["xwd", "-silent", "-id", self.wid], capture_output=True,
                              timeout=10).stdout
        width, height, rows = parse_xwd(data)
        # Dark ink in the upper part (the buttons sit at the bottom); a run of
        # inked rows is a line of text.
        boxes, current = [], None
        for y in range(height * 2 // 3):
            xs = [x for x in range(width) if sum(rows[y][x]) < 240]
            if xs:
                current = current or [min(xs), y, max(xs), y]
                current[0], current[2] = min(current[0], min(xs)), max(current[2], max(xs))
                current[3] = y
            elif current:
                boxes.append(current)
                current = None
        # A blinking caret alone is a thin box; a line of text is wider than tall.
        boxes = [b for b in boxes if b[2] - b[0] > 2 * (b[3] - b[1] + 1)]
        return [(ox + l, oy + t, ox + r, oy + b) for l, t, r, b in boxes]

    def double_click_line(self, index, expected):
        """Double-clicks the middle of a line that holds one word."""
        left, top, right, bottom = self.lines()[index]
        xdo("mousemove", (left + right) // 2, (top + bottom) // 2)
        time.sleep(0.3)
        xdo("click", "--repeat", "2", "--delay", "80", "1")
        wait_for(lambda: read_selection("primary") == expected, what=f"{expected!r} selected")


def speech_stub():
    stub = StubServer({("GET", "/dictvoice"): lambda req: (200, {"Content-Type": "audio/mpeg"}, b"ID3")})
    stub.url += "/dictvoice"
    return stub


class DesktopCase(TestCase):
    def home_input(self, app):
        return app.js("const el = document.querySelector('.home textarea'); return el && el.value")

    def card_text(self, app, name):
        return app.js(
            "const el = document.querySelector(`.card[data-engine='${arguments[0]}'] .card-text`);"
            "return el && el.offsetParent ? el.textContent : null", name)

    def asked(self, stubs):
        """The texts each engine was asked to translate, in order."""
        return {
            "transmart": [r.json()["text"] for r in stubs["TRANSMART"].requests
                          if r.json()["header"]["fn"] == "text_analysis"],
            "google": [urllib.parse.parse_qs(r.query)["q"][0] for r in stubs["GOOGLE"].requests],
        }

    def assert_translated(self, app, texts, stubs):
        """The last of texts is in the input box and in every open card; the
        engines were asked for texts, in order, and nothing else."""
        text = texts[-1]
        wait_for(lambda: self.home_input(app) == text, timeout=30,
                 what=f"the input box showing {text!r}")
        for name, prefix in (("transmart", "T:"), ("google", "G:")):
            wait_for(lambda: self.card_text(app, name) == prefix + text, timeout=30,
                     what=f"{name}'s answer for {text!r}")
        self.assertEqual(self.asked(stubs), {"transmart": texts, "google": texts})

    def wait_hotkeys(self, app):
        # The hotkey thread grabs the keys a little after start-up.
        bindings = [k for n, k in app.config["hotkey"].items() if n != "sections" and k]
        wait_for(lambda: app.output().count("register global hotkey (status ok)") == len(bindings),
                 timeout=30, what="the hotkeys registered")

    def wait_front(self, wid, what):
        wait_for(lambda: xdo("getactivewindow") == wid, timeout=20, what=what)

    def run_desktop(self, doc, body):
        doc["windowProperty"]["activeEngines"] = ["transmart", "google"]
        stubs = {"TRANSMART": transmart_stub(), "GOOGLE": google_stub(),
                 "YOUDAO_TTS": speech_stub()}
        try:
            with Program(config=doc, stubs=stubs) as app:
                wait_for(lambda: self.home_input(app) is not None, what="the translation page")
                try:
                    body(app, stubs)
                except BaseException:
                    print(app.output())
                    raise
        finally:
            for s in stubs.values():
                s.close()


class Hotkeys(DesktopCase):
    def test_translate_pronounce_and_show_window_keys(self):
        word, other = "Serendipity", "Ephemeral"

        def body(app, stubs):
            program = app.window_id()
            with Clipboard(EARLIER_CLIPBOARD), TextWindow(f"{word}\n{other}\n") as win:
                win.double_click_line(0, word)
                self.wait_hotkeys(app)
                self.assertEqual(xdo("getactivewindow"), win.wid)

                # Translate: the word reaches the input box and every open card, the
                # clipboard gets its text back, and the window comes to the front.
                xdo("key", "--clearmodifiers", "ctrl+shift+p")
                self.assert_translated(app, [word], stubs)
                self.assertEqual(read_selection("clipboard"), EARLIER_CLIPBOARD)
                self.wait_front(program, "the program's window in front")

                # Pronounce: the page is asked to speak the word and fetches its
                # speech; nothing is translated and the text window stays in front.
                win.focus()
                xdo("key", "--clearmodifiers", "ctrl+shift+k")
                wait_for(lambda: stubs["YOUDAO_TTS"].requests, timeout=30, what="the speech request")
                speech = stubs["YOUDAO_TTS"].requests
                self.assertEqual([urllib.parse.parse_qs(r.query) for r in speech],
                                 [{"le": ["en"], "audio": [word]}])  # the word's language
                self.assertEqual([e["args"] for e in app.events("pronounce")], [[word]])
                self.assertEqual(read_selection("clipboard"), EARLIER_CLIPBOARD)
                self.assertEqual(self.asked(stubs), {"transmart": [word], "google": [word]})
                self.assertEqual(xdo("getactivewindow"), win.wid)

                # Show window, with the box's text selected: typing replaces it.
                xdo("key", "--clearmodifiers", "ctrl+shift+o")
                self.wait_front(program, "the program's window in front again")
                xdo("type", "--delay", "30", "typed")
                wait_for(lambda: self.home_input(app) == "typed", what="the typed text alone in the box")

                # A combination replaced from the page works at once.
                self.assertIsNone(app.call("RegisterHotkey", "translate", "Ctrl+Shift+Y"))
                win.focus()
                win.double_click_line(1, other)
                xdo("key", "--clearmodifiers", "ctrl+shift+y")
                self.assert_translated(app, [word, other], stubs)
                self.assertEqual(read_selection("clipboard"), EARLIER_CLIPBOARD)

                # The old one is let go. Presses are handled in order, so once the
                # pronounce key that follows it has been served, it has had its turn.
                win.focus()
                xdo("key", "--clearmodifiers", "ctrl+shift+p")
                xdo("key", "--clearmodifiers", "ctrl+shift+k")
                wait_for(lambda: len(stubs["YOUDAO_TTS"].requests) == 2, timeout=30,
                         what="the second speech request")
                self.assertEqual(app.output().count("Global hotkey name is : translate"), 2)
                self.assertEqual(self.asked(stubs), {"transmart": [word, other],
                                                     "google": [word, other]})
        self.run_desktop(default_document(), body)


class SelectionTranslation(DesktopCase):
    def test_dragging_over_text_translates_it(self):
        line = "selected by dragging 划词翻译"

        def body(app, stubs):
            self.assertFalse(app.call("GetSettings")["windowProperty"]["listenState"])
            # The run/pause key switches selection translation on through the page,
            # which writes the state back into the document.
            self.wait_hotkeys(app)
            xdo("key", "--clearmodifiers", "ctrl+shift+l")
            wait_for(lambda: app.call("GetSettings")["windowProperty"]["listenState"], timeout=30,
                     what="selection translation switched on")
            wait_for(lambda: not app.js("return document.querySelector('.vesk-toast')"),
                     what="the page's toast gone")

            # The same gesture over the text of the program's own input box is left
            # alone. Button changes are handled in order, so once the later drag
            # has been translated this one has been judged.
            wx, wy = app.window_geometry()[:2]
            box = app.js("const r = document.querySelector('.home textarea').getBoundingClientRect();"
                         "return [r.left, r.top]")
            self.drag(wx + int(box[0]) + 8, wx + int(box[0]) + 90, wy + int(box[1]) + 14)
            wait_for(lambda: app.js("const el = document.querySelector('.home textarea');"
                                    "return el.selectionEnd - el.selectionStart > 2"),
                     what="text selected in the input box")

            with Clipboard(EARLIER_CLIPBOARD), TextWindow(line + "\nsecond line\n") as win:
                left, top, right, bottom = win.lines()[0]
                # From the first letter to well past the line's end.
                self.drag(left + 1, right + 25, (top + bottom) // 2)
                wait_for(lambda: read_selection("primary") == line, what="the line selected")

                self.assert_translated(app, [line], stubs)
                self.assertEqual(read_selection("clipboard"), EARLIER_CLIPBOARD)
                self.wait_front(app.window_id(), "the program's window in front")
        self.run_desktop(default_document(), body)

    def test_moving_between_applications_pauses_and_resumes(self):
        doc = default_document()
        doc["common"]["autoOpenClose"] = True
        doc["windowProperty"]["listenState"] = True
        line = "allowed reader text"
        listening = lambda app: app.call("GetSettings")["windowProperty"]["listenState"]

        def body(app, stubs):
            with Clipboard(EARLIER_CLIPBOARD), \
                    TextWindow("plain editor text\n") as plain, \
                    TextWindow(line + "\n", y=520, app_class="Google Chrome") as allowed:
                # A click in an application outside the allow list switches
                # selection translation off, through the page.
                plain.focus()
                left, top, right, bottom = plain.lines()[0]
                xdo("mousemove", left + 5, (top + bottom) // 2, "click", "1")
                wait_for(lambda: not listening(app), timeout=30, what="selection translation paused")
                self.assertIn([{"listenState": False}],
                              [e["args"] for e in app.events("updateHomeProperty")])

                # One in an allowed application switches it back on.
                allowed.focus()
                left, top, right, bottom = allowed.lines()[0]
                xdo("mousemove", right - 5, (top + bottom) // 2, "click", "1")
                wait_for(lambda: listening(app), timeout=30, what="selection translation resumed")

                # And selecting there is translated again.
                self.drag(left + 1, right + 25, (top + bottom) // 2)
                self.assert_translated(app, [line], stubs)
                self.assertEqual(read_selection("clipboard"), EARLIER_CLIPBOARD)
        self.run_desktop(doc, body)

    @staticmethod
    def drag(x0, x1, y):
        """A left-button drag along a line, holding still at each end for several
        samples of the 100 ms button poller, so that the press is judged where it
        happened."""
        xdo("mousemove", x0, y, "sleep", "0.5", "mousedown", "1", "sleep", "1",
            "mousemove", x0 + (x1 - x0) // 3, y, "sleep", "0.2", "mousemove", x1, y,
            "sleep", "0.5", "mouseup", "1")


if __name__ == "__main__":
    import unittest
    unittest.main()
