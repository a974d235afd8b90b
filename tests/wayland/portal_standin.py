"""A stand-in for the desktop portal on a private session bus: the
GlobalShortcuts and Screenshot interfaces as the portal's documentation
describes them (request objects answering with a Response signal), served only
where asked for, so a test can also show a desktop without them.

Run with the system's python3 (it needs PyGObject):

    portal_standin.py --log FILE [--shortcuts] [--screenshot TEXT|cancel]

Both interfaces report version 2 (GlobalShortcuts then has ConfigureShortcuts).

Every call is appended to FILE as one JSON line. The extra interface
org.vesk.PortalStandIn has Activate(s id), which emits Activated for the
session's shortcut id as the desktop would when the user presses it."""
import argparse
import json
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = """
<interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession">
    <arg type="a{sv}" name="options" direction="in"/>
    <arg type="o" name="handle" direction="out"/>
  </method>
  <method name="BindShortcuts">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/>
    <arg type="o" name="handle" direction="out"/>
  </method>
  <method name="ConfigureShortcuts">
    <arg type="o" name="session_handle" direction="in"/>
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/>
  </method>
  <signal name="Activated">
    <arg type="o" name="session_handle"/>
    <arg type="s" name="shortcut_id"/>
    <arg type="t" name="timestamp"/>
    <arg type="a{sv}" name="options"/>
  </signal>
  <property name="version" type="u" access="read"/>
</interface>"""
SCREENSHOT = """
<interface name="org.freedesktop.portal.Screenshot">
  <method name="Screenshot">
    <arg type="s" name="parent_window" direction="in"/>
    <arg type="a{sv}" name="options" direction="in"/>
    <arg type="o" name="handle" direction="out"/>
  </method>
  <property name="version" type="u" access="read"/>
</interface>"""
CONTROL = """
<interface name="org.vesk.PortalStandIn">
  <method name="Activate">
    <arg type="s" name="id" direction="in"/>
  </method>
</interface>"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--shortcuts", action="store_true")
    ap.add_argument("--screenshot", help="the text the shot shows, or 'cancel'")
    ap.add_argument("--no-picker", action="store_true",
                    help="refuse interactive shots, as a portal without its region tool")
    args = ap.parse_args()

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    sessions = []

    def log(entry):
        with open(args.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def request_path(sender, options):
        token = options["handle_token"]
        return f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    def respond(sender, path, code, results):
        # After the method has returned, as a real portal answers.
        def emit():
            bus.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                            GLib.Variant("(ua{sv})", (code, results)))
            return False
        GLib.timeout_add(50, emit)

    def on_call(_conn, sender, _path, iface, method, params, invocation):
        p = params.unpack()
        if iface == "org.vesk.PortalStandIn":
            session = sessions[-1] if sessions else "/"
            bus.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                            GLib.Variant("(osta{sv})", (session, p[0], int(time.time() * 1000), {})))
            invocation.return_value(None)
            return
        if method == "CreateSession":
            options = p[0]
            session = f"{PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
            sessions.append(session)
            log({"call": method, "options": sorted(options)})
            path = request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (path,)))
            respond(sender, path, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, parent, options = p
            log({"call": method, "session_ok": session in sessions,
                 "shortcuts": [[sid, props] for sid, props in shortcuts]})
            path = request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (path,)))
            # The user accepts every proposal with a trigger; the desktop describes
            # it in its own words.
            granted = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                              "trigger_description": GLib.Variant(
                                  "s", "Press " + props["preferred_trigger"])})
                       for sid, props in shortcuts if props.get("preferred_trigger")]
            respond(sender, path, 0, {"shortcuts": GLib.Variant("a(sa{sv})", granted)})
        elif method == "ConfigureShortcuts":
            log({"call": method, "session_ok": p[0] in sessions})
            invocation.return_value(None)
        elif method == "Screenshot":
            parent, options = p
            log({"call": method, "options": {k: v for k, v in options.items()}})
            path = request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (path,)))
            if args.screenshot == "cancel":
                respond(sender, path, 1, {})
                return
            if args.no_picker and options.get("interactive"):
                respond(sender, path, 2, {})
                return
            fd, png = tempfile.mkstemp(prefix="vesk-shot-", suffix=".png")
            subprocess.run(["pango-view", "--text", args.screenshot, "--font", "Noto Sans 24",
                            "--margin", "20", "-q", "-o", png], check=True)
            respond(sender, path, 0, {"uri": GLib.Variant("s", "file://" + png)})

    def on_get(_conn, _sender, _path, iface, prop):
        return GLib.Variant("u", 2)

    xml = "<node>" + (SHORTCUTS if args.shortcuts else "") + \
          (SCREENSHOT if args.screenshot else "") + CONTROL + "</node>"
    for iface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
        bus.register_object(PATH, iface, on_call, on_get, None)

    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: print("ready", flush=True),
                                   lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
