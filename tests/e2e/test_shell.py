"""The window, the bridge and the close path, driven through the real program."""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import TITLE, BridgeCallFailed, Program, StubServer, TestCase, default_document, transmart_stub, wait_for


class PageBridge(TestCase):
    def test_first_read_sees_the_loaded_document(self):
        doc = default_document()
        doc["common"]["theme"] = "dark"
        doc["common"]["configFolder"] = "/somewhere/else"
        doc["windowProperty"]["activeEngines"] = ["transmart", "bing"]
        with Program(config=doc) as app:
            got = app.call("GetSettings")
            self.assertEqual(got["common"]["theme"], "dark")
            self.assertEqual(got["windowProperty"]["activeEngines"], ["transmart", "bing"])
            # Start-up replaces the stored folder with the real one.
            self.assertEqual(got["common"]["configFolder"], app.config_dir)
            self.assertEqual(got["meta"]["version"], doc["meta"]["version"])
            # The page's own first call was answered only after the document was loaded.
            out = app.output()
            first_answer = out.find("bridge answered: GetSettings")
            self.assertGreater(first_answer, 0, out)
            self.assertLess(out.find("initConfig err: <nil>"), first_answer, out)

            # Arguments are checked before a method runs.
            with self.assertRaisesRegex(Exception, "argument 1 must be a boolean"):
                app.call("SwitchListenState", "yes")
            with self.assertRaisesRegex(Exception, "unknown method: Nope"):
                app.call("Nope")
            self.assertEqual(app.call("AddJsEngine", "x.js"), "./src/test.js")
            self.assertEqual(app.call("Window.GetSize"), {"w": 300, "h": 620})

    def test_translation_reaches_the_page(self):
        stub = transmart_stub("译:")
        try:
            with Program(stubs={"TRANSMART": stub}) as app:
                app.listen("updateTransContent", "updateHomeProperty")
                # The call answers the round its answers carry.
                round_ = app.call("CallTranslator", "transmart", "good morning")
                self.assertIsInstance(round_, int)
                self.assertGreater(round_, 0)
                self.assertEqual(app.wait_event("updateHomeProperty"), [{"inputText": "good morning"}])
                content = app.wait_event("updateTransContent")
                self.assertEqual(content, [[{"name": "transmart", "content": "译:good morning",
                                             "from": "en", "to": "zh", "round": round_}]])
                self.assertEqual([r.json()["header"]["fn"] for r in stub.requests],
                                 ["text_analysis", "auto_translation_block"])
                # An empty or blank text sends nothing at all.
                for blank in ("", " \n\u3000"):
                    self.assertEqual(app.call("CallTranslator", "all", blank), 0)
                self.assertEqual(len(app.events("updateHomeProperty")), 1)
        finally:
            stub.close()

    def test_held_notice_and_page_confinement(self):
        doc = default_document()
        doc["common"]["autoCopy"] = "not a boolean"
        stub = StubServer({("GET", "/"): lambda req: (200, {}, "<p>outside</p>")})
        try:
            with Program(config=doc) as app:
                # The configuration step failed before the page listened; the notice
                # waited for the page's subscription instead of being lost.
                wait_for(lambda: "bridge delivered: notice" in app.output(),
                         what="the held notice")
                self.assertIn("initConfig err: ", app.output())

                page = app.js("return location.href")
                self.assertTrue(page.startswith("vesk://app/"), page)
                for target in (stub.url + "/", "file:///etc/hostname"):
                    app.js("location.href = arguments[0]", target)
                    app.js("const a = document.createElement('a'); a.href = arguments[0];"
                           "a.target = '_blank'; document.body.append(a); a.click();", target)
                # No inline script runs and nothing is fetched from elsewhere.
                app.js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                       "document.head.append(s);"
                       "window.__fetched = 'pending';"
                       "fetch(arguments[0]).then(() => window.__fetched = 'yes', () => window.__fetched = 'no');",
                       stub.url + "/")
                wait_for(lambda: app.js("return window.__fetched") != "pending", what="the fetch")
                self.assertEqual(app.js("return window.__fetched"), "no")
                self.assertIsNone(app.js("return window.__inline === undefined ? null : 1"))
                self.assertEqual(app.js("return location.href"), page)
                self.assertEqual(stub.requests, [])
        finally:
            stub.close()


class Window(TestCase):
    def test_window_is_centred_and_shows_the_page(self):
        with Program(config=default_document()) as app:
            title = subprocess.run(["xdotool", "getwindowname", app.window_id()],
                                   capture_output=True, text=True).stdout.strip()
            self.assertEqual(title, TITLE)
            x, y, width, height = app.window_geometry()
            self.assertEqual((width, height), (300, 620))
            # Centred on the 1280x1024 screen (the frame may shift it a little).
            self.assertLess(abs(x + width / 2 - 640), 20, (x, y))
            self.assertLess(abs(y + height / 2 - 512), 40, (x, y))
            # The page's pixels reach the screen, not just the view's snapshot.
            app.js("const d = document.createElement('div');"
                   "d.style.cssText = 'position:fixed;inset:0;background:#ff0000;z-index:2147483647';"
                   "document.body.append(d);")

            def red_share():
                w, h, rows = app.window_pixels()
                red = sum(1 for row in rows for (r, g, b) in row if r > 200 and g < 60 and b < 60)
                return red / (w * h) > 0.9
            wait_for(red_share, timeout=10, interval=0.5, what="the page on screen")

            # Window operations of the page.
            app.call("Window.SetAlwaysOnTop", True)
            state = subprocess.run(["xprop", "-id", app.window_id(), "_NET_WM_STATE"],
                                   capture_output=True, text=True).stdout
            self.assertIn("_NET_WM_STATE_ABOVE", state)
            app.call("Window.SetSize", 360, 500)
            app.call("Window.Center")
            wait_for(lambda: app.window_geometry()[2:] == (360, 500), what="the resize")
            wait_for(lambda: abs(app.window_geometry()[0] + 180 - 640) < 20, what="centring")
            self.assertTrue(app.call("Clipboard.SetText", "剪贴板 text"))
            pasted = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                                    text=True, timeout=10).stdout
            self.assertEqual(pasted, "剪贴板 text")
            with self.assertRaises(Exception):
                app.call("Window.SetSize", 0, 500)


class Reopening(TestCase):
    def test_the_window_opens_where_it_was_closed_if_still_on_the_screen(self):
        doc = default_document()
        doc["windowProperty"]["size"] = {"width": 320, "height": 600}
        doc["windowProperty"]["position"] = {"x": 150, "y": 120}
        with Program(config=doc) as app:
            x, y, width, height = app.window_geometry()
            self.assertEqual((width, height), (320, 600))
            # The frame's title bar may push the page down a little.
            self.assertLess(abs(x - 150), 20, (x, y))
            self.assertLess(abs(y - 120), 40, (x, y))
            app.close_by_user()
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.stored_config()["windowProperty"]["position"], {"x": 150, "y": 120})

        # A place on a screen that is gone (or only partly on this one) is not used: centred.
        for position in ({"x": 5000, "y": 100}, {"x": 1100, "y": 500}):
            with self.subTest(position=position):
                doc["windowProperty"]["position"] = position
                with Program(config=doc) as app:
                    x, y, width, height = app.window_geometry()
                    self.assertEqual((width, height), (320, 600))
                    self.assertLess(abs(x + width / 2 - 640), 20, (x, y))
                    self.assertLess(abs(y + height / 2 - 512), 40, (x, y))


class ConfigurationFolder(TestCase):
    def test_open_shows_the_configuration_folder_and_nothing_else(self):
        """打开 on the general page hands the folder to the desktop's handler for folders."""
        home = tempfile.mkdtemp(prefix="vesk-e2e-")
        try:
            record = os.path.join(home, "opened.txt")
            handler = os.path.join(home, "file-manager")
            with open(handler, "w") as f:
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{record}'\n")
            os.chmod(handler, 0o755)
            apps = os.path.join(home, ".local", "share", "applications")
            os.makedirs(apps)
            with open(os.path.join(apps, "vesk-test-files.desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Files\n"
                        f"Exec={handler} %U\nMimeType=inode/directory;\n")
            os.makedirs(os.path.join(home, ".config"))
            with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
                f.write("[Default Applications]\ninode/directory=vesk-test-files.desktop\n")
            with Program(config=default_document(), home=home) as app:
                folder = app.call("GetSettings")["common"]["configFolder"]
                self.assertEqual(os.path.realpath(folder), os.path.realpath(app.config_dir))
                app.js("location.hash = '#/setting/common'")
                wait_for(lambda: app.js("return !!document.querySelector('[data-action=\"open-folder\"]')"),
                         what="the general page")
                app.js("document.querySelector('[data-action=\"open-folder\"]').click()")
                wait_for(lambda: os.path.exists(record), what="the file manager")
                with open(record) as f:
                    self.assertEqual(f.read().split(), [folder])
                # Any other path the page might send is refused and opens nothing.
                for other in (home, "/", os.path.join(folder, "..", "..")):
                    with self.assertRaises(BridgeCallFailed) as refused:
                        app.call("OpenDirectory", other)
                    self.assertIn("only the configuration folder opens", str(refused.exception))
                with open(record) as f:
                    self.assertEqual(len(f.read().split()), 1)
        finally:
            shutil.rmtree(home, ignore_errors=True)


class Closing(TestCase):
    def test_closing_the_window_saves_size_and_position(self):
        doc = default_document()
        doc["common"]["theme"] = "dark"
        with Program(config=doc) as app:
            app.call("Window.SetSize", 420, 700)
            wait_for(lambda: app.call("Window.GetSize") == {"w": 420, "h": 700}, what="the resize")
            app.call("SetSettings", "common", {"common": {"autoPronounce": True}})
            app.close_by_user()
            self.assertEqual(app.wait_exit(), 0)
            saved = app.stored_config()
        wp = saved["windowProperty"]
        self.assertEqual(wp["size"], {"width": 420, "height": 700})
        self.assertEqual(set(wp["position"]), {"x", "y"})
        # Centred on the 1280x1024 screen, so not where the default document had it.
        self.assertGreater(wp["position"]["x"], 0)
        self.assertGreater(wp["position"]["y"], 0)
        self.assertEqual(saved["common"]["theme"], "dark")
        self.assertTrue(saved["common"]["autoPronounce"])

    def test_closing_in_the_settings_keeps_the_translator_size(self):
        with Program(config=default_document()) as app:
            app.call("Window.SetSize", 340, 660)
            wait_for(lambda: app.call("Window.GetSize") == {"w": 340, "h": 660}, what="the resize")
            wait_for(lambda: app.js("return !!document.querySelector('.home .header-button')"),
                     what="the translation page")
            app.js("document.querySelector('.home .header-button').click()")
            wait_for(lambda: app.call("Window.GetSize") == {"w": 850, "h": 580}, what="the settings size")
            app.close_by_user()
            self.assertEqual(app.wait_exit(), 0)
            saved = app.stored_config()
        self.assertEqual(saved["windowProperty"]["size"], {"width": 340, "height": 660})

    def test_terminating_signals_keep_the_settings(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                with Program(config=default_document()) as app:
                    app.call("SetSettings", "common", {"common": {"theme": "dark"}})
                    app.terminate(sig)
                    self.assertEqual(app.wait_exit(), 0, app.output())
                    saved = app.stored_config()
                self.assertEqual(saved["common"]["theme"], "dark")
                self.assertEqual(saved["windowProperty"]["size"], {"width": 300, "height": 620})

    def test_losing_the_display_keeps_the_settings(self):
        """The desktop session ends and takes the X server with it."""
        fifo_r, fifo_w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(fifo_w), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(fifo_w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(fifo_w)
        try:
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(fifo_r, 64)
                if not chunk:
                    raise AssertionError("Xvfb did not start")
                number += chunk
            os.close(fifo_r)
            display = ":" + number.decode().strip()
            with Program(config=default_document(), env={"DISPLAY": display}, driver=False) as app:
                wait_for(lambda: "bridge answered: GetSettings" in app.output(),
                         timeout=60, what="the page's first call")
                before = os.stat(app.config_path).st_mtime_ns
                xvfb.kill()
                xvfb.wait(10)
                app.wait_exit()
                self.assertIn("display lost", app.output())
                self.assertNotEqual(os.stat(app.config_path).st_mtime_ns, before,
                                    "the configuration file was not rewritten")
                saved = app.stored_config()
            self.assertEqual(saved["windowProperty"]["size"], {"width": 300, "height": 620})
        finally:
            if xvfb.poll() is None:
                xvfb.kill()
                xvfb.wait(10)


if __name__ == "__main__":
    unittest.main()
