"""Measures what the program gets from real desktops' compositors and portals:
KDE Plasma (kwin_wayland's virtual backend with the real xdg-desktop-portal and its
KDE backend) and GNOME's compositor (mutter --headless). Not part of the test run
(the packages are large); the figures in docs/wayland.md come from it.

    apt-get install kwin-wayland mutter xdg-desktop-portal xdg-desktop-portal-kde \\
        xdg-desktop-portal-gnome qtwayland5 wayland-utils
    python3 tests/wayland/desktops.py [kwin] [mutter]

Runs as root like the test suite: each compositor runs as the unprivileged test user
of compositor.py, with a session bus both it and the program may use."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
os.environ.pop("DISPLAY", None)

from compositor import USER, _test_user  # noqa: E402
from harness import Program, default_document, google_stub, transmart_stub, wait_for  # noqa: E402

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path={path}</listen><auth>EXTERNAL</auth>
<standard_session_servicedirs/>
<policy context="default"><allow user="*"/><allow send_destination="*"/><allow receive_sender="*"/>
<allow own="*"/></policy>
</busconfig>"""

DESKTOPS = {
    "sway": ("sway", lambda rt: ["env", "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                 "WLR_LIBINPUT_NO_DEVICES=1", "sway", "-c", _sway_config(rt)]),
    # kwin_wayland carries a file capability, which a container may refuse to
    # execute; a copy without it runs the same.
    "kwin": ("KDE", lambda rt: [_copy("/usr/bin/kwin_wayland", rt), "--virtual", "--width", "1280",
                                "--height", "800", "--socket", "wayland-1"]),
    "mutter": ("GNOME", lambda rt: ["mutter", "--headless", "--wayland", "--no-x11",
                                    "--virtual-monitor", "1280x800", "--wayland-display",
                                    "wayland-1"]),
}


def _sway_config(folder):
    path = os.path.join(folder, "sway.conf")
    with open(path, "w") as f:
        f.write("output HEADLESS-1 resolution 1280x800\nbar {\n  mode invisible\n}\n")
    return path


def _copy(binary, folder):
    target = os.path.join(folder, os.path.basename(binary))
    shutil.copy(binary, target)
    shutil.chown(target, user=USER)
    return target


class Desktop:
    def __init__(self, name):
        self.name = name
        self.current, self.command = DESKTOPS[name]

    def __enter__(self):
        _test_user()
        self.rt = tempfile.mkdtemp(prefix="vesk-desktop-")
        os.chmod(self.rt, 0o755)
        shutil.chown(self.rt, user=USER)
        bus_path = os.path.join(self.rt, "bus")
        conf = os.path.join(self.rt, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(path=bus_path))
        self.display = os.path.join(self.rt, "wayland-1")
        self.bus_address = "unix:path=" + bus_path
        # Portal back ends the bus starts connect to this compositor.
        bus_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        bus_env.update(WAYLAND_DISPLAY=self.display, QT_QPA_PLATFORM="wayland",
                       XDG_CURRENT_DESKTOP=self.current,
                       XDG_RUNTIME_DIR=tempfile.mkdtemp(prefix="vesk-desktop-bus-"))
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", conf, "--nofork"], env=bus_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    start_new_session=True)
        # xdg-desktop-portal-wlr will not start without PipeWire.
        self.pipewire = subprocess.Popen(["pipewire"], env=bus_env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(lambda: os.path.exists(bus_path), what="the session bus")
        os.chmod(bus_path, 0o777)
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.rt, "HOME": self.rt,
               "DBUS_SESSION_BUS_ADDRESS": self.bus_address, "XDG_CURRENT_DESKTOP": self.current}
        self.log_path = os.path.join(self.rt, "compositor.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                ["runuser", "-u", USER, "--", "env", *[f"{k}={v}" for k, v in env.items()],
                 *self.command(self.rt)], stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        wait_for(lambda: os.path.exists(self.display), timeout=30, what=f"{self.name} started")
        time.sleep(1)
        os.chmod(self.display, 0o777)
        return self

    def env(self):
        return {"WAYLAND_DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "XDG_CURRENT_DESKTOP": self.current}

    def run(self, *cmd, **kw):
        kw.setdefault("capture_output", True)
        return subprocess.run(cmd, env={**os.environ, **self.env()}, text=True, timeout=30, **kw)

    def __exit__(self, *exc):
        for p in (self.proc, self.bus, self.pipewire):
            for sig in (15, 9):
                try:
                    os.killpg(p.pid, sig)
                    p.wait(10)
                    break
                except ProcessLookupError:
                    break
                except subprocess.TimeoutExpired:
                    pass
        # Services the bus started live in sessions of their own: each is known by
        # this bus's address in its environment.
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if self.bus_address.encode() in f.read():
                        os.kill(int(pid), 9)
            except OSError:
                pass
        shutil.rmtree(self.rt, ignore_errors=True)
        return False


def measure(name):
    found = {"desktop": name}
    with Desktop(name) as desk:
        info = desk.run("wayland-info").stdout
        globals_ = set(re.findall(r"interface: '([a-z0-9_]+)'", info))
        found["data-control"] = "zwlr_data_control_manager_v1" in globals_
        found["toplevel list"] = "zwlr_foreign_toplevel_manager_v1" in globals_
        doc = default_document()
        doc["windowProperty"]["activeEngines"] = ["google"]
        stubs = {"GOOGLE": google_stub(), "TRANSMART": transmart_stub()}
        try:
            with Program(config=doc, stubs=stubs, env=desk.env()) as app:
                start = time.monotonic()
                wait_for(lambda: app.js("return document.querySelector('.home textarea') !== null"),
                         timeout=60, what="the page")
                found["page interactive (s)"] = round(time.monotonic() - start, 2)
                time.sleep(3)  # the portal session settles
                support = app.call("DesktopSupport")
                found["DesktopSupport"] = support
                found["PRIMARY set by wl-copy"] = desk.run(
                    # wl-copy stays behind serving it: no pipe of ours in it.
                    "wl-copy", "--primary", "measured", stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, capture_output=False).returncode == 0
                app.start_again("--selection")
                time.sleep(3)
                found["--selection asked"] = [urllib.parse.parse_qs(r.query)["q"][0]
                                              for r in stubs["GOOGLE"].requests]
                if support["screenshot"] == "portal":
                    # The whole output, recognised: the input box gets the text.
                    app.start_again("--screenshot")
                    time.sleep(10)
                    found["--screenshot"] = [l for l in app.output().splitlines()
                                             if "screenshot" in l or "ocr" in l.lower()][-4:]
                if support["hotkeys"]["granted"] and name == "kwin":
                    # The desktop's own shortcut service runs the bound action.
                    components = re.findall(r"'(/component/[^']+)'", desk.run(
                        "gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel",
                        "--object-path", "/kglobalaccel", "--method",
                        "org.kde.KGlobalAccel.allComponents").stdout)
                    before = app.call("GetSettings")["windowProperty"]["listenState"]
                    for c in components:
                        desk.run("gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel",
                                 "--object-path", c, "--method",
                                 "org.kde.kglobalaccel.Component.invokeShortcut", "runPause")
                    found["runPause through the desktop"] = wait_for(
                        lambda: app.call("GetSettings")["windowProperty"]["listenState"] != before,
                        timeout=10, what="the listen switch toggled")
        finally:
            for s in stubs.values():
                s.close()
    return found


if __name__ == "__main__":
    for desktop in sys.argv[1:] or list(DESKTOPS):
        print(json.dumps(measure(desktop), ensure_ascii=False, indent=1))
