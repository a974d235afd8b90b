"""Screenshot hotkeys through the real program: the overlay is drawn over a GTK text
window with xdotool as a user would, the text is recognised offline, and stub
engines answer on loopback."""
import os
import struct
import subprocess
import tempfile
import zlib

from harness import BINARY, default_document, wait_for
from test_desktop import DesktopCase, TextWindow, read_selection, xdo

LINE = "Screenshots carry text nobody can select"
SECOND = "Recognised text stays in the box"


def blank_png(path, width=240, height=60):
    """A white RGB image."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + b"\xff" * 3 * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def overlays(app):
    return app.output().count("screenshot: overlay up")


def select(app, box, count):
    """Waits for overlay number count, then drags a margin around box."""
    wait_for(lambda: overlays(app) == count, timeout=30, what=f"overlay {count} up")
    left, top, right, bottom = box
    xdo("mousemove", left - 6, top - 5, "mousedown", "1",
        "mousemove", (left + right) // 2, (top + bottom) // 2,
        "mousemove", right + 8, bottom + 6, "mouseup", "1")


class Screenshot(DesktopCase):
    def test_translate_recognise_copy_and_cancel(self):
        doc = default_document()
        doc["hotkey"].update({"ocrTranslate": "Ctrl+Shift+U", "ocr": "Ctrl+Shift+I",
                              "screen": "Ctrl+Shift+J"})

        def body(app, stubs):
            with TextWindow(f"{LINE}\n{SECOND}\n") as win:
                first, second = win.lines()[:2]
                self.wait_hotkeys(app)
                # The text window without focus draws no caret into the capture.
                xdo("windowactivate", app.window_id())

                # ocrTranslate: the line reaches the input box and every open card.
                xdo("key", "--clearmodifiers", "ctrl+shift+u")
                select(app, first, 1)
                self.assert_translated(app, [LINE], stubs)

                # ocr: the text goes to the input box and the clipboard, untranslated.
                xdo("key", "--clearmodifiers", "ctrl+shift+i")
                select(app, second, 2)
                wait_for(lambda: self.home_input(app) == SECOND, timeout=30,
                         what="the recognised text in the input box")
                wait_for(lambda: read_selection("clipboard") == SECOND, what="the text copied")
                self.assertEqual(self.asked(stubs), {"transmart": [LINE], "google": [LINE]})

                # A second press while the overlay is up goes to the overlay (it holds
                # the keyboard) and starts nothing; Esc cancels.
                xdo("key", "--clearmodifiers", "ctrl+shift+u")
                wait_for(lambda: overlays(app) == 3, timeout=30, what="overlay 3 up")
                xdo("key", "--clearmodifiers", "ctrl+shift+u")
                xdo("key", "Escape")
                wait_for(lambda: "screenshot: cancelled" in app.output(), timeout=30,
                         what="the overlay cancelled")
                self.assertEqual(app.output().count("Global hotkey name is : ocrTranslate"), 2)
                self.assertEqual(overlays(app), 3)
                self.assertEqual(self.home_input(app), SECOND)
                self.assertEqual(self.asked(stubs), {"transmart": [LINE], "google": [LINE]})

                # screen: the image goes to the clipboard as PNG; the command line reads
                # it and its text pipes into a translation.
                xdo("key", "--clearmodifiers", "ctrl+shift+j")
                select(app, first, 4)

                def png():
                    r = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                                       capture_output=True, timeout=10)
                    return r.stdout if r.returncode == 0 and r.stdout[1:4] == b"PNG" else None
                data = wait_for(png, what="the selection on the clipboard as PNG")
                fd, path = tempfile.mkstemp(suffix=".png")
                try:
                    with os.fdopen(fd, "wb") as f:
                        f.write(data)
                    ocr = subprocess.run([BINARY, "--ocr", path], env=app.env, capture_output=True,
                                         text=True, timeout=60)
                    self.assertEqual((ocr.returncode, ocr.stdout), (0, LINE + "\n"), ocr.stderr)
                    tr = subprocess.run([BINARY, "--translate", "-", "--engines", "transmart"],
                                        input=ocr.stdout, env=app.env, capture_output=True,
                                        text=True, timeout=60)
                    self.assertEqual(tr.stdout, f"transmart\tT:{LINE}\n", tr.stderr)
                finally:
                    os.unlink(path)
        self.run_desktop(doc, body)

    def test_command_line_reports_a_missing_file_and_an_image_without_text(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home)
            missing = subprocess.run([BINARY, "--ocr", os.path.join(home, "none.png")], env=env,
                                     capture_output=True, text=True, timeout=60)
            self.assertEqual((missing.returncode, missing.stdout), (1, ""))
            self.assertIn("none.png", missing.stderr)
            blank = os.path.join(home, "blank.png")
            blank_png(blank)
            empty = subprocess.run([BINARY, "--ocr", blank], env=env, capture_output=True,
                                   text=True, timeout=60)
            self.assertEqual((empty.returncode, empty.stdout), (1, ""))
            self.assertIn("未识别到文字", empty.stderr)
