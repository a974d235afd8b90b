"""The program as a desktop citizen: one instance per session, and the tray on a
desktop that has one."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from harness import (BINARY, ROOT, Program, TestCase, default_document, google_stub,
                     transmart_stub, wait_for)
from test_desktop import DesktopCase, TextWindow, xdo

WATCHER = os.path.join(ROOT, "build", "tests", "sni_watcher")


def other_window():
    """A plain X client that takes the focus away from the program."""
    proc = subprocess.Popen(["xclock"], start_new_session=True)
    wid = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                           str(proc.pid)], capture_output=True,
                                          text=True).stdout.split(), what="xclock")[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=False)
    return proc


class OneInstance(TestCase):
    def test_second_start_shows_the_first_window_and_ends_with_0(self):
        with Program(config=default_document(), driver=False) as app:
            wid = app.window_id()
            clock = other_window()
            try:
                subprocess.run(["xdotool", "windowminimize", "--sync", wid], check=True)
                wait_for(lambda: not app.window_mapped(wid), what="the window minimised")
                second = app.start_again()
                self.assertEqual(second.returncode, 0, second.stderr)
                wait_for(lambda: app.window_mapped(wid), what="the window shown again")
                wait_for(lambda: app.active_window() == wid, what="the window focused")
                self.assertIsNone(app.proc.poll(), "the first program keeps running")
                self.assertNotIn("Vesk", subprocess.run(
                    ["xdotool", "search", "--name", "Vesk"], capture_output=True,
                    text=True).stdout.replace(wid, ""), "no second window")
            finally:
                clock.kill()
                clock.wait()

    def test_a_killed_programs_socket_does_not_block_the_next_start(self):
        run = tempfile.mkdtemp(prefix="vesk-run-")
        os.chmod(run, 0o700)
        env = {"XDG_RUNTIME_DIR": run}
        with Program(config=default_document(), env=env, driver=False) as crashed:
            crashed.window_id()
            crashed.terminate(signal.SIGKILL)
            crashed.wait_exit()
        left = [n for n in os.listdir(run) if n.endswith(".sock")]
        self.assertEqual(len(left), 1, os.listdir(run))
        with Program(config=default_document(), env=env, driver=False) as app:
            app.window_id()
            self.assertEqual(app.start_again().returncode, 0)
            self.assertIsNone(app.proc.poll())


class Tray:
    """The desktop's side of the tray: a StatusNotifierWatcher stand-in on the
    session bus, and the item's D-Bus menu read and clicked with gdbus."""

    def __init__(self):
        self.proc = subprocess.Popen([WATCHER], stdout=subprocess.PIPE, text=True,
                                     start_new_session=True)
        assert self.proc.stdout.readline().strip() == "ready"

    def item(self):
        line = self.proc.stdout.readline().split()
        self.service, self.path = line
        self.notifications = []
        out = self._call(self.path, "org.freedesktop.DBus.Properties.Get",
                         "org.kde.StatusNotifierItem", "Menu")
        self.menu = re.search(r"objectpath '([^']+)'", out).group(1)

    def _call(self, path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", self.service,
                               "--object-path", path, "--method", method, *args],
                              capture_output=True, text=True, check=True, timeout=30).stdout

    def entries(self):
        """label -> (id, toggle-state or None)."""
        out = self._call(self.menu, "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]")
        found = {}
        for m in re.finditer(r"<\((\d+), \{([^}]*)\}", out):
            label = re.search(r"'label': <'([^']*)'>", m.group(2))
            state = re.search(r"'toggle-state': <(\d+)>", m.group(2))
            if label:
                found[label.group(1)] = (int(m.group(1)), int(state.group(1)) if state else None)
        return found

    def next_notification(self):
        """The next notification's "summary|body" (blocks until one comes)."""
        line = self.proc.stdout.readline()
        assert line.startswith("notify "), line
        return line[len("notify "):].rstrip("\n")

    def click(self, label):
        self._call(self.menu, "com.canonical.dbusmenu.Event", str(self.entries()[label][0]),
                   "clicked", "<''>", "0")

    def close(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


LISTEN_SWITCH = "return document.querySelector('.listen-switch').classList.contains('is-checked')"


class TrayIcon(TestCase):
    def test_menu_listen_item_in_step_close_hides_and_quit_ends(self):
        tray = Tray()
        try:
            doc = default_document()
            doc["windowProperty"]["listenState"] = False
            with Program(config=doc) as app:
                tray.item()
                self.assertEqual(list(tray.entries()), ["显示窗口", "划词翻译", "设置", "退出"])
                self.assertIs(app.call("GetSettings")["common"]["closeToTray"], True)

                # The tray's item flips the page's switch, and the page's switch the item.
                tray.click("划词翻译")
                wait_for(lambda: app.js(LISTEN_SWITCH), what="the page's switch on")
                self.assertEqual(tray.entries()["划词翻译"][1], 1)
                app.js("document.querySelector('.listen-switch').click()")
                wait_for(lambda: tray.entries()["划词翻译"][1] == 0, what="the tray item off")

                # Closing hides the window; the program keeps running and saved.
                wid = app.window_id()
                app.close_by_user()
                wait_for(lambda: not app.window_mapped(wid), what="the window hidden")
                self.assertIsNone(app.proc.poll())
                wait_for(lambda: app.stored_config()["common"]["trayNoticeShown"] is True,
                         what="the document saved")
                summary, body = tray.next_notification().split("|")
                self.assertEqual(summary, "Vesk翻译 仍在运行")
                self.assertIn("“退出”", body)
                # A second start brings it back; an edit on the page (which sends the
                # whole document) and closing again tell nothing new; the tray's quit
                # ends the program.
                self.assertEqual(app.start_again().returncode, 0)
                wait_for(lambda: app.window_mapped(wid), what="the window shown again")
                app.js("document.querySelector('.listen-switch').click()")
                wait_for(lambda: app.call("GetSettings")["windowProperty"]["listenState"] is True,
                         what="the page's edit saved")
                self.assertIs(app.call("GetSettings")["common"]["trayNoticeShown"], True)
                app.close_by_user()
                wait_for(lambda: not app.window_mapped(wid), what="the window hidden again")
                tray.click("显示窗口")
                wait_for(lambda: app.window_mapped(wid), what="the window shown from the tray")
                tray.click("设置")
                wait_for(lambda: app.js("return location.hash") == "#/setting/common",
                         what="the settings opened from the tray")
                tray.click("退出")
                self.assertEqual(app.wait_exit(), 0)
            tray.proc.kill()
            self.assertEqual(tray.proc.stdout.read(), "", "one notification only")
        finally:
            tray.close()


class ReleasedView(DesktopCase):
    """Hidden in the tray, the window lets its view and the view's processes go;
    whatever brings it back finds the page as it was."""

    def test_released_while_hidden_kept_for_a_settings_page_and_a_hotkey_shows_its_cards(self):
        tray = Tray()
        word = "Serendipity"
        stubs = {"TRANSMART": transmart_stub(), "GOOGLE": google_stub()}
        doc = default_document()
        doc["common"]["releaseViewAfter"] = 0
        doc["windowProperty"]["activeEngines"] = ["transmart", "google"]
        try:
            with Program(config=doc, stubs=stubs) as app:
                tray.item()
                wid = app.window_id()
                wait_for(lambda: self.home_input(app) is not None, what="the translation page")
                web = [pid for pid, name in app.helpers().items() if name.startswith("WebKitWebProc")]
                self.assertTrue(web, app.helpers())

                # A settings page may hold edits not saved yet: its view stays.
                app.js("location.hash = '#/setting/common'")
                wait_for(lambda: app.js("return !!document.querySelector('.el-form')"),
                         what="the general settings")
                app.close_by_user()
                wait_for(lambda: "view kept: the page holds unsaved edits" in app.output(),
                         what="the view kept")
                self.assertTrue(all(os.path.exists(f"/proc/{pid}") for pid in web))

                # From the translation page it goes at once, its processes with it; the
                # tray brings the window back where it was with the text typed in the box.
                tray.click("显示窗口")
                wait_for(lambda: app.window_mapped(wid), what="the window shown")
                app.js("location.hash = '#/'")
                wait_for(lambda: self.home_input(app) is not None, what="the translation page")
                app.js("const el = document.querySelector('.home textarea');"
                       "el.value = 'typed, not sent'; el.dispatchEvent(new Event('input'))")
                geometry = app.window_geometry()
                app.close_by_user()
                wait_for(lambda: not any(os.path.exists(f"/proc/{pid}") for pid in web),
                         what="the web process gone")
                self.assertEqual(app.helpers(), {}, "the network process gone too")
                tray.click("显示窗口")
                wait_for(lambda: app.window_mapped(wid), what="the window shown again")
                app.reattach()
                wait_for(lambda: self.home_input(app) == "typed, not sent", what="the box's text back")
                self.assertEqual(app.window_geometry(), geometry)

                # Released again, a hotkey's text is asked at the press and its cards show.
                app.close_by_user()
                wait_for(lambda: app.output().count("view released:") == 2, what="released again")
                self.wait_hotkeys(app)
                with TextWindow(f"{word}\n") as win:
                    win.double_click_line(0, word)
                    xdo("key", "--clearmodifiers", "ctrl+shift+p")
                    wait_for(lambda: app.window_mapped(wid), what="the window shown by the hotkey")
                    app.reattach()
                    self.assert_translated(app, [word], stubs)
                tray.click("退出")
                self.assertEqual(app.wait_exit(), 0)
        finally:
            tray.close()
            for stub in stubs.values():
                stub.close()


class StartAtLogin(TestCase):
    def test_switch_writes_the_entry_and_shows_it_after_a_restart(self):
        home = tempfile.mkdtemp(prefix="vesk-e2e-boot-")
        entry = os.path.join(home, ".config", "autostart", "vesk-translator.desktop")
        try:
            with Program(config=default_document(), home=home) as app:
                self.assertIs(app.call("GetSettings")["common"]["autoBoot"], False)
                app.call("SetSettings", "common", {"common": {"autoBoot": True}})
                with open(entry, encoding="utf-8") as f:
                    self.assertIn(f"\nExec={os.path.realpath(BINARY)} --hidden\n", f.read())
                app.close_by_user()
                self.assertEqual(app.wait_exit(), 0)
            with Program(home=home) as app:
                self.assertIs(app.call("GetSettings")["common"]["autoBoot"], True)
                app.call("SetSettings", "common", {"common": {"autoBoot": False}})
                self.assertFalse(os.path.exists(entry))
        finally:
            shutil.rmtree(home, ignore_errors=True)


class StartHidden(TestCase):
    def test_a_login_start_stays_in_the_tray_and_only_with_one(self):
        # With a tray: the login start (--hidden) never maps the window; a second
        # start brings it.
        tray = Tray()
        try:
            with Program(config=default_document(), args=["--hidden"]) as app:
                tray.item()
                wait_for(lambda: "started at login: the window stays in the tray" in app.output(),
                         what="the hidden start")
                self.assertIs(app.call("GetSettings")["common"]["startHidden"], True)
                # The page is loaded and working behind the hidden window.
                self.assertTrue(app.js("return !!document.querySelector('.home textarea')"))
                visible = lambda: subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--pid", str(app.proc.pid), "--name", "Vesk"],
                    capture_output=True, text=True).stdout.split()
                time.sleep(1.5)
                self.assertEqual(visible(), [])
                self.assertEqual(app.start_again().returncode, 0)
                wait_for(visible, what="the window shown by a second start")
        finally:
            tray.close()
        # Without a tray a hidden window could not be reached: it shows.
        doc = default_document()
        doc["common"]["startHidden"] = True
        with Program(config=doc, args=["--hidden"], driver=False) as app:
            wid = app.window_id()
            wait_for(lambda: app.window_mapped(wid), what="the window shown without a tray")
