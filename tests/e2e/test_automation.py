"""Other programs driving the running program: the commands a later start hands
over, what arrives on the one-instance socket unasked, links opened through the
desktop's handler, and the local HTTP API. Stub engines answer on loopback."""
import contextlib
import glob
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import urllib.parse

from harness import BINARY, ROOT, Program, default_document, free_port, google_stub, wait_for
from test_desktop import Clipboard, DesktopCase, TextWindow, read_selection, xdo
from test_screenshot import select
from test_session import LISTEN_SWITCH

WORD = "Serendipity"
LINE = "Screenshots carry text nobody can select"
SECOND = "Recognised text stays in the box"


@contextlib.contextmanager
def google_only(**kwargs):
    """The program with Google alone active, answering through a stub."""
    doc = default_document()
    doc["windowProperty"]["activeEngines"] = ["google"]
    stub = google_stub()
    try:
        with Program(config=doc, stubs={"GOOGLE": stub}, **kwargs) as app:
            yield app
    finally:
        stub.close()


def socket_path(app):
    return glob.glob(os.path.join(app.env["XDG_RUNTIME_DIR"], "vesk-translator-*.sock"))[0]


def send_raw(path, data, end=True):
    """Sends bytes to the program's socket; its answer (b"" when it gave none)."""
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(20)
        s.connect(path)
        s.sendall(data)
        if end:
            s.shutdown(socket.SHUT_WR)
        chunks = []
        while chunk := s.recv(4096):
            chunks.append(chunk)
        return b"".join(chunks)


class Commands(DesktopCase):
    def test_each_command_acts_in_the_running_program(self):
        doc = default_document()
        doc["windowProperty"]["listenState"] = False

        def run(app, *args, stdin=None):
            r = subprocess.run([BINARY, *args], env=app.env, capture_output=True, text=True,
                               timeout=60, input=stdin)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r

        def body(app, stubs):
            program = app.window_id()
            # --show TEXT and --show - translate as if typed, and bring the window up.
            xdo("windowminimize", "--sync", program)
            self.assertIn("handed to the running program", run(app, "--show", "hello there").stdout)
            self.assert_translated(app, ["hello there"], stubs)
            wait_for(lambda: app.window_mapped(program), what="the window shown again")
            run(app, "--show", "-", stdin="from a pipe\n")
            self.assert_translated(app, ["hello there", "from a pipe"], stubs)

            # --listen: the page's switch and the document follow.
            run(app, "--listen", "on")
            wait_for(lambda: app.js(LISTEN_SWITCH), what="the page's switch on")
            run(app, "--listen", "toggle")
            wait_for(lambda: not app.js(LISTEN_SWITCH), what="the page's switch off again")
            run(app, "--listen", "toggle")
            wait_for(lambda: app.js(LISTEN_SWITCH), what="the page's switch on again")

            with Clipboard("earlier"), TextWindow(f"{WORD}\n{LINE}\n{SECOND}\n") as win:
                # --selection does what the translate hotkey does.
                win.double_click_line(0, WORD)
                run(app, "--selection")
                self.assert_translated(app, ["hello there", "from a pipe", WORD], stubs)
                self.assertEqual(read_selection("clipboard"), "earlier")

                # --screenshot translates a region's text, --screenshot-ocr puts it in the box.
                xdo("windowactivate", program)
                run(app, "--screenshot")
                select(app, win.lines()[1], 1)
                self.assert_translated(app, ["hello there", "from a pipe", WORD, LINE], stubs)
                run(app, "--screenshot-ocr")
                select(app, win.lines()[2], 2)
                wait_for(lambda: self.home_input(app) == SECOND, timeout=30,
                         what="the recognised text in the input box")
                self.assertEqual(self.asked(stubs)["google"],
                                 ["hello there", "from a pipe", WORD, LINE])

            # --quit ends it as the tray's quit does: the document is saved.
            before = app.stored_config()["windowProperty"]["listenState"]
            self.assertFalse(before, "not saved before the quit")
            run(app, "--quit")
            self.assertEqual(app.wait_exit(), 0)
            self.assertIs(app.stored_config()["windowProperty"]["listenState"], True)

        self.run_desktop(doc, body)

    def test_garbage_and_silent_clients_change_nothing(self):
        with Program(config=default_document(), driver=False) as app:
            app.window_id()
            path = socket_path(app)
            for data in (b"\x00\xff garbage", b'{"command":"rm"}', b"{" * (256 * 1024 + 1)):
                answer = send_raw(path, data)
                self.assertTrue(answer.startswith(b"error: "), answer)
            # Clients that connect and never speak: a later start still hands over
            # (it would otherwise wait, then run as a second instance).
            silent = [socket.socket(socket.AF_UNIX) for _ in range(3)]
            try:
                for s in silent:
                    s.connect(path)
                second = app.start_again("--show", timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIn("handed to the running program", second.stdout)
            finally:
                for s in silent:
                    s.close()
            self.assertIsNone(app.proc.poll())
            bad = app.start_again("--listen", "sideways")
            self.assertEqual(bad.returncode, 2)
            self.assertIn("-listen takes on, off or toggle", bad.stderr)
            self.assertEqual(app.start_again("--help").returncode, 0)

    def test_a_command_with_nothing_running_starts_the_program_first(self):
        run_dir = tempfile.mkdtemp(prefix="vesk-run-")
        try:
            quit_alone = subprocess.run([BINARY, "--quit"],
                                        env={**os.environ, "XDG_RUNTIME_DIR": run_dir},
                                        capture_output=True, text=True, timeout=60)
        finally:
            shutil.rmtree(run_dir, ignore_errors=True)
        self.assertEqual(quit_alone.returncode, 0, quit_alone.stderr)
        self.assertIn("not running", quit_alone.stdout)

        with google_only(args=["--show", "first words"]) as app:
            wait_for(lambda: self.home_input(app) == "first words", timeout=60,
                     what="the text in the input box")
            wait_for(lambda: self.card_text(app, "google") == "G:first words", timeout=30,
                     what="google's answer")


class Links(DesktopCase):
    def test_links_open_through_the_desktops_handler(self):
        with google_only() as app:
            # The packaged entry, pointing at this build, as the default handler
            # of the scheme in a data folder of this test's own.
            data = os.path.join(app.home, "xdg-data")
            os.makedirs(os.path.join(data, "applications"))
            with open(os.path.join(ROOT, "packaging", "linux", "vesk-translator.desktop"),
                      encoding="utf-8") as f:
                entry = f.read()
            self.assertIn("MimeType=x-scheme-handler/vesk-translator;", entry)
            entry = entry.replace("Exec=vesk-translator %u", f"Exec={BINARY} %u")
            with open(os.path.join(data, "applications", "vesk-translator.desktop"), "w",
                      encoding="utf-8") as f:
                f.write(entry)
            config = os.path.join(app.home, "xdg-config")
            os.makedirs(config)
            with open(os.path.join(config, "mimeapps.list"), "w") as f:
                f.write("[Default Applications]\n"
                        "x-scheme-handler/vesk-translator=vesk-translator.desktop\n")
            env = {**app.env, "XDG_DATA_HOME": data, "XDG_DATA_DIRS": data,
                   "XDG_CONFIG_HOME": config, "XDG_CONFIG_DIRS": config}
            text = "链接 & more+1"
            link = "vesk-translator://translate?text=" + urllib.parse.quote(text)
            r = subprocess.run(["gio", "open", link], env=env, capture_output=True, text=True,
                               timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            wait_for(lambda: self.home_input(app) == text, timeout=30,
                     what="the link's text in the input box")
            wait_for(lambda: self.card_text(app, "google") == "G:" + text, timeout=30,
                     what="google's answer")


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request(method, path, body=json.dumps(body) if body is not None else None,
                     headers=headers or {})
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


class HttpApi(DesktopCase):
    def test_switched_on_from_the_page_it_shows_and_translates(self):
        port = free_port()
        with google_only() as app:
            with self.assertRaises(OSError):
                request(port, "GET", "/")  # off by default
            settings = app.call("GetSettings")
            settings["common"]["httpApiPort"] = port
            app.call("SetSettings", "common", settings)
            about = wait_for(lambda: _try(lambda: request(port, "GET", "/")), what="the API up")
            self.assertEqual(about[0], 200)
            self.assertEqual(json.loads(about[1])["name"], "Vesk翻译")

            status, _ = request(port, "POST", "/show", {"text": "over http"})
            self.assertEqual(status, 204)
            wait_for(lambda: self.home_input(app) == "over http", timeout=30,
                     what="the text in the input box")
            status, body = request(port, "POST", "/translate", {"text": "quiet"})
            self.assertEqual((status, json.loads(body)),
                             (200, {"results": [{"engine": "google", "text": "G:quiet",
                                                 "error": False}]}))
            self.assertNotEqual(self.home_input(app), "quiet", "no window involved")
            status, _ = request(port, "POST", "/translate", {"text": "x"},
                              {"Origin": "https://page.example"})
            self.assertEqual(status, 403)

            # Off again: the port is closed.
            settings["common"]["httpApiPort"] = 0
            app.call("SetSettings", "common", settings)
            wait_for(lambda: _try(lambda: request(port, "GET", "/")) is None,
                     what="the API closed")


def _try(fn):
    try:
        return fn()
    except OSError:
        return None
