"""The real program as a native Wayland client of a headless sway: no X display
at all. Selections are made by another Wayland program (wl-copy), the desktop
portal is a stand-in on a private session bus, and stub engines answer on
loopback."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from compositor import Sway, tools_missing  # noqa: E402
from harness import (ROOT, BridgeCallFailed, Program, default_document,  # noqa: E402
                     google_stub, transmart_stub, wait_for)
from test_desktop import DesktopCase, speech_stub  # noqa: E402
from test_settings_pages import Page  # noqa: E402

SYSTEM_PYTHON = "/usr/bin/python3"


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<servicedir>{services}</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>"""


class SessionBus:
    """A private session bus; with portal options, the portal stand-in on it.
    Only the services given start on demand (services: D-Bus name -> command),
    never what this machine's desktop packages would start."""

    def __init__(self, home, portal=None, services=None, env=None):
        self.home, self.portal_args = home, portal
        self.services, self.env = services or {}, env
        self.log = os.path.join(home, "portal.log")

    def __enter__(self):
        folder = os.path.join(self.home, "dbus-services")
        os.makedirs(folder, exist_ok=True)
        for name, command in self.services.items():
            with open(os.path.join(folder, name + ".service"), "w") as f:
                f.write(f"[D-BUS Service]\nName={name}\nExec={command}\n")
        config = os.path.join(self.home, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(services=folder))
        self.daemon = subprocess.Popen(
            [shutil.which("dbus-daemon"), "--config-file", config, "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True,
            env=self.env)
        self.address = self.daemon.stdout.readline().strip()
        self.portal = None
        if self.portal_args is not None:
            self.portal = subprocess.Popen(
                [SYSTEM_PYTHON, os.path.join(HERE, "portal_standin.py"), "--log", self.log,
                 *self.portal_args],
                env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address},
                stdout=subprocess.PIPE, text=True, start_new_session=True)
            assert self.portal.stdout.readline().strip() == "ready", "the portal stand-in did not start"
        return self

    def calls(self, name=None):
        try:
            with open(self.log, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f]
        except FileNotFoundError:
            return []
        return [e for e in entries if name is None or e["call"] == name]

    def activate(self, shortcut):
        subprocess.run(["gdbus", "call", "--address", self.address, "--dest",
                        "org.freedesktop.portal.Desktop", "--object-path",
                        "/org/freedesktop/portal/desktop", "--method",
                        "org.vesk.PortalStandIn.Activate", shortcut],
                       check=True, capture_output=True, timeout=10)

    def __exit__(self, *exc):
        for p in (self.portal, self.daemon):
            if p and p.poll() is None:
                p.kill()
                p.wait(10)
            if p:
                p.stdout.close()
        return False


class WaylandCase(DesktopCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # No X display reaches the program: it must stand on Wayland alone.
        os.environ.pop("DISPLAY", None)
        missing = tools_missing()
        if missing:
            raise unittest.SkipTest("not installed: " + ", ".join(missing))

    def run_wayland(self, doc, body, portal=None, services=None):
        """Starts sway, the bus (and stand-in) and the program on them, and runs
        body(app, stubs, sway, bus). services(sway, home) may give the bus
        services to start on demand and their environment."""
        doc["windowProperty"]["activeEngines"] = ["transmart", "google"]
        stubs = {"TRANSMART": transmart_stub(), "GOOGLE": google_stub(),
                 "YOUDAO_TTS": speech_stub()}
        home = tempfile.mkdtemp(prefix="vesk-wl-home-")
        try:
            with Sway() as sway, SessionBus(home, portal, *(services(sway, home)
                                                          if services else ())) as bus:
                env = sway.env({})
                env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
                with Program(config=doc, stubs=stubs, env=env) as app:
                    wait_for(lambda: self.home_input(app) is not None, what="the translation page")
                    try:
                        body(app, stubs, sway, bus)
                    except BaseException:
                        print(app.output())
                        print(sway.log())
                        raise
        finally:
            for s in stubs.values():
                s.close()
            shutil.rmtree(home, ignore_errors=True)


class PipeWire:
    """A PipeWire daemon in a runtime folder of its own (the wlroots portal will
    not start without one)."""

    def __init__(self, runtime):
        self.runtime = runtime

    def __enter__(self):
        self.proc = subprocess.Popen(["pipewire"], env={**os.environ, "XDG_RUNTIME_DIR": self.runtime},
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")),
                 what="pipewire")
        return self

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait(10)
        return False


# The portal, its wlroots back end, and the GTK one: the portal offers Screenshot
# only where some back end also answers Access.
REAL_PORTAL = ("/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr",
               "/usr/libexec/xdg-desktop-portal-gtk")


class CompositorClient(unittest.TestCase):
    """The C++ tests of the compositor connection (they skip without a compositor)."""

    def run_under_sway(self, name, bus=False):
        if tools_missing():
            self.skipTest("not installed: " + ", ".join(tools_missing()))
        binary = os.path.join(os.environ.get("VESK_BINARY_DIR", os.path.join(ROOT, "build")),
                              "tests", name)
        with tempfile.TemporaryDirectory() as home, Sway() as sway, SessionBus(home) as session:
            env = sway.env()
            env.pop("DISPLAY", None)
            if bus:
                env["DBUS_SESSION_BUS_ADDRESS"] = session.address
            r = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout[-6000:] + r.stderr[-2000:])
        self.assertNotIn("SKIPPED", r.stdout)

    def test_connection_clipboard_and_focus_against_sway(self):
        self.run_under_sway("wayland_client_test")

    def test_tray_item_registers_and_its_menu_acts_with_gtk_on_wayland(self):
        self.run_under_sway("tray_gtk_test", bus=True)


class NativeWayland(WaylandCase):
    def test_window_selection_watcher_and_what_the_pages_are_told(self):
        doc = default_document()
        doc["windowProperty"]["listenState"] = True
        doc["common"]["hcArea"] = "global"

        def body(app, stubs, sway, bus):
            self.assertNotIn("DISPLAY", app.env)
            window = wait_for(lambda: [w for w in sway.windows() if w[1] == "Vesk翻译 - 快、准、稳"],
                              what="the window in the compositor's tree")
            self.assertEqual(window[0][0], "vesk-translator")

            support = app.call("DesktopSupport")
            self.assertEqual(
                {k: support[k] for k in ("session", "keepAbove", "selection", "watcher",
                                         "appRules", "screenshot", "command")},
                {"session": "wayland", "keepAbove": False, "selection": "primary",
                 "watcher": "primary", "appRules": True, "screenshot": "none",
                 "command": "vesk-translator --selection"})
            self.assertEqual(support["hotkeys"]["mode"], "command")
            with self.assertRaises(BridgeCallFailed) as pinned:
                app.call("Window.SetAlwaysOnTop", True)
            self.assertIn("Wayland", str(pinned.exception))

            # Another program has the focus (as the one the user selects in would);
            # its new selection is translated, with nothing pressed and the
            # clipboard left as it was.
            other = subprocess.Popen(["zenity", "--info", "--text=another program"],
                                     env=sway.env(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                wait_for(lambda: any(w[0] == "zenity" and w[2] for w in sway.windows()),
                         what="zenity focused")
                subprocess.run(["wl-copy"], env=sway.env(), input=b"kept on the clipboard",
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                sway.set_primary("selected on Wayland")
                self.assert_translated(app, ["selected on Wayland"], stubs)
                self.assertEqual(sway.paste(), "kept on the clipboard")

                # Per-application rules know the focused application: zenity is on
                # no white list, so its selection counts for nothing there.
                app.call("SetSettings", "common", {"common": {"hcArea": "whitelist"}})
                sway.set_primary("outside the white list")
                time.sleep(2)
                self.assertEqual(self.asked(stubs)["google"], ["selected on Wayland"])
                app.call("SetSettings", "common", {"common": {"hcArea": "global"}})
                sway.set_primary("global again")
                self.assert_translated(app, ["selected on Wayland", "global again"], stubs)

                # With the switch off, the command a desktop shortcut runs captures
                # PRIMARY the same way: nothing pressed, the clipboard as it was.
                for args in (("--listen", "off"), ("--selection",)):
                    if args == ("--selection",):
                        sway.set_primary("asked for by the command")
                    r = app.start_again(*args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_translated(
                    app, ["selected on Wayland", "global again", "asked for by the command"], stubs)
                self.assertEqual(sway.paste(), "kept on the clipboard")
                self.assertEqual(app.start_again("--listen", "on").returncode, 0)
            finally:
                other.kill()
                other.wait(10)

            # A selection made while our own window has the focus is ours: nothing.
            wait_for(lambda: any(w[0] == "vesk-translator" and w[2] for w in sway.windows()),
                     what="our window focused again")
            sway.set_primary("inside our own window")
            time.sleep(2)
            self.assertEqual(self.asked(stubs)["google"],
                             ["selected on Wayland", "global again", "asked for by the command"])

            # The hotkey page shows the command to bind and copies it for pasting
            # into the desktop's own settings.
            page = Page(app)
            page.open("#/setting/hotkey", "使用快捷键事半功倍")
            command = wait_for(lambda: app.js(
                "const el = document.querySelector('[data-command]'); return el && el.textContent"),
                what="the command on the hotkey page")
            self.assertEqual(command, "vesk-translator --selection")
            page.click("//button[@data-copy-command]")
            wait_for(lambda: sway.paste() == "vesk-translator --selection",
                     what="the command on the clipboard")

        self.run_wayland(doc, body)


class RealPortal(WaylandCase):
    def test_the_wlroots_portal_takes_the_screen_and_it_is_recognised(self):
        missing = [t for t in (*REAL_PORTAL, "/usr/bin/pipewire", "/usr/bin/grim")
                   if not os.path.exists(t)]
        if missing:
            self.skipTest("not installed: " + ", ".join(missing))
        runtime = tempfile.mkdtemp(prefix="vesk-wl-pw-")
        doc = default_document()

        def services(sway, home):
            # The portal's tools without its region picker (slurp), which would wait
            # for a pointer this compositor has not got: the desktop then refuses
            # the interactive kind, as wherever the picker is not installed.
            tools = os.path.join(home, "portal-tools")
            os.makedirs(tools)
            for tool in ("grim", "sh"):
                os.symlink(shutil.which(tool), os.path.join(tools, tool))
            env = {**os.environ, "WAYLAND_DISPLAY": sway.env()["WAYLAND_DISPLAY"],
                   "XDG_CURRENT_DESKTOP": "sway", "XDG_RUNTIME_DIR": runtime, "PATH": tools}
            env.pop("DISPLAY", None)
            return ({"org.freedesktop.portal.Desktop": REAL_PORTAL[0],
                     "org.freedesktop.impl.portal.desktop.wlr": REAL_PORTAL[1],
                     "org.freedesktop.impl.portal.desktop.gtk": REAL_PORTAL[2]}, env)

        def body(app, stubs, sway, bus):
            # The portal starts on the first question, which a loaded machine may
            # not answer in time.
            wait_for(lambda: app.call("DesktopSupport")["screenshot"] == "portal", timeout=60,
                     what="the portal's Screenshot offered")
            shown = subprocess.Popen(
                ["zenity", "--info", "--text=<span font='28'>Hello wayland world</span>"],
                env=sway.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            try:
                wait_for(lambda: any(w[0] == "zenity" for w in sway.windows()), what="zenity")
                time.sleep(1)  # drawn
                self.assertEqual(app.start_again("--screenshot-ocr").returncode, 0)
                text = wait_for(lambda: (lambda t: t if t and "wayland" in t else None)(
                    sway.paste()), timeout=90, what="the recognised screen on the clipboard")
                self.assertIn("Hello wayland world", text)
            finally:
                shown.kill()
                shown.wait(10)

        try:
            with PipeWire(runtime):
                self.run_wayland(doc, body, services=services)
        finally:
            shutil.rmtree(runtime, ignore_errors=True)


class Portal(WaylandCase):
    def test_shortcuts_are_proposed_granted_and_activate_translation_and_recognition(self):
        doc = default_document()
        doc["hotkey"]["ocr"] = "Ctrl+Alt+O"

        def body(app, stubs, sway, bus):
            bound = wait_for(lambda: bus.calls("BindShortcuts"), timeout=30,
                             what="the shortcuts proposed")[0]
            self.assertTrue(bound["session_ok"])
            # Plasma 5.27's portal grants only what came with the session.
            self.assertIn("shortcuts", bus.calls("CreateSession")[0]["options"])
            proposed = {sid: props for sid, props in bound["shortcuts"]}
            self.assertEqual(proposed["translate"],
                             {"description": "划词翻译", "preferred_trigger": "CTRL+SHIFT+p"})
            self.assertEqual(proposed["ocr"]["preferred_trigger"], "CTRL+ALT+o")
            # A row without keys is proposed too, for the desktop's dialog to bind.
            self.assertNotIn("preferred_trigger", proposed["screen"])

            hotkeys = wait_for(lambda: (lambda h: h if h["granted"] else None)(
                app.call("DesktopSupport")["hotkeys"]), what="the granted shortcuts")
            self.assertEqual(hotkeys["mode"], "portal")
            granted = {g["name"]: g["trigger"] for g in hotkeys["granted"]}
            self.assertEqual(granted["translate"], "Press CTRL+SHIFT+p")
            self.assertNotIn("screen", granted)

            self.assertTrue(hotkeys["configurable"])
            app.call("ConfigureDesktopShortcuts")
            self.assertEqual(bus.calls("ConfigureShortcuts"), [{"call": "ConfigureShortcuts",
                                                                "session_ok": True}])

            sway.set_primary("bound by the desktop")
            bus.activate("translate")
            self.assert_translated(app, ["bound by the desktop"], stubs)

            bus.activate("ocr")
            wait_for(lambda: sway.paste() == "Hello wayland world", timeout=60,
                     what="the recognised text on the clipboard")
            shot = bus.calls("Screenshot")[0]
            self.assertTrue(shot["options"]["interactive"])

        self.run_wayland(doc, body, portal=["--shortcuts", "--screenshot", "Hello wayland world"])

    def test_without_a_screenshot_portal_the_user_is_told_and_a_cancel_is_quiet(self):
        doc = default_document()
        doc["hotkey"]["ocr"] = "Ctrl+Alt+O"

        def body(app, stubs, sway, bus):
            app.listen("ocrNotice")
            wait_for(lambda: bus.calls("BindShortcuts"), timeout=30, what="the shortcuts proposed")
            wait_for(lambda: app.call("DesktopSupport")["hotkeys"]["granted"], what="the grant")
            bus.activate("ocr")
            notice = app.wait_event("ocrNotice", timeout=30)
            self.assertIn("没有提供截图接口", notice[0])

        self.run_wayland(doc, body, portal=["--shortcuts"])

        def cancelled(app, stubs, sway, bus):
            wait_for(lambda: app.call("DesktopSupport")["hotkeys"]["granted"], timeout=30,
                     what="the grant")
            bus.activate("ocr")
            wait_for(lambda: "screenshot: cancelled" in app.output(), timeout=30,
                     what="the cancel seen")
            self.assertEqual(app.events("ocrNotice"), [])

        doc["hotkey"]["ocr"] = "Ctrl+Alt+O"
        self.run_wayland(doc, cancelled, portal=["--shortcuts", "--screenshot", "cancel"])

        def whole_screen(app, stubs, sway, bus):
            # Without a region tool the desktop refuses the interactive kind; the
            # whole screen is taken instead of failing.
            wait_for(lambda: app.call("DesktopSupport")["hotkeys"]["granted"], timeout=30,
                     what="the grant")
            bus.activate("ocr")
            wait_for(lambda: sway.paste() == "No region tool here", timeout=60,
                     what="the recognised text on the clipboard")
            self.assertEqual([c["options"]["interactive"] for c in bus.calls("Screenshot")],
                             [True, False])
            self.assertEqual(app.events("ocrNotice"), [])

        doc["hotkey"]["ocr"] = "Ctrl+Alt+O"
        self.run_wayland(doc, whole_screen,
                         portal=["--shortcuts", "--no-picker", "--screenshot", "No region tool here"])


if __name__ == "__main__":
    unittest.main()
