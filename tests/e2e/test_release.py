"""A release made by scripts/release.sh with a throw-away key, served from a
loopback static host: the package's contents, the installed program started by
its bare name, and an older program updating itself from the release.

The release is built once for the module (build/release-e2e, through the
compiler cache)."""
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from harness import ROOT, BridgeCallFailed, Program, TestCase, wait_for
from test_screenshot import blank_png
from test_settings_pages import Page

VERSION = "9.9.9"
OLD_VERSION = "3.0.0"
DEB = f"vesk-translator_{VERSION}_amd64.deb"
ARCH = "amd64"


class StaticHost:
    """A plain static web host over a folder on loopback: GET only, like the
    hosts a release folder is published on. Every request is recorded."""

    def __init__(self, folder):
        self.requests = []
        host = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=folder, **kw)

            def do_GET(self):
                host.requests.append(("GET", self.path))
                super().do_GET()

            def do_POST(self):
                host.requests.append(("POST", self.path))
                self.send_error(405)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def new_key(path):
    run("openssl", "genpkey", "-algorithm", "ed25519", "-out", path)
    return path


def sign(key, path, sig):
    run("openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", path, "-out", sig)


def write_manifest(path, name, version, data):
    with open(path, "w") as f:
        json.dump({"name": name, "version": version, "sha256": hashlib.sha256(data).hexdigest()}, f)


def set_version(doc_path, version):
    with open(doc_path, encoding="utf-8") as f:
        doc = json.load(f)
    doc["meta"]["version"] = doc["meta"]["latestVersion"] = version
    with open(doc_path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


def stand_in_installer(folder):
    """A private desktop whose handler for Debian packages records what it was
    handed, one line per start. Returns (extra environment, record file)."""
    data, conf = os.path.join(folder, "data"), os.path.join(folder, "config")
    os.makedirs(os.path.join(data, "applications"))
    os.makedirs(conf)
    record = os.path.join(folder, "installed")
    handler = os.path.join(folder, "installer.sh")
    with open(handler, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(handler, 0o700)
    with open(os.path.join(data, "applications", "vesk-test-installer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Installer\n"
                f"Exec={handler} %f\nMimeType=application/vnd.debian.binary-package;\nNoDisplay=true\n")
    with open(os.path.join(conf, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/vnd.debian.binary-package=vesk-test-installer.desktop\n")
    return {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": conf}, record


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


class Release(TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vesk-release-")
        cls.site = os.path.join(cls.tmp, "site")
        os.makedirs(cls.site)
        cls.host = StaticHost(cls.site)
        cls.key = new_key(os.path.join(cls.tmp, "release-key.pem"))
        out = os.path.join(cls.tmp, "out")
        env = dict(os.environ, VESK_RELEASE_ED25519_KEY=cls.key, VESK_RELEASE_OUT=out,
                   VESK_RELEASE_BUILD_DIR=os.path.join(ROOT, "build", "release-e2e"),
                   VESK_RELEASE_NOTES="修复与改进",
                   # The Windows files are built and tested by the Windows suite.
                   VESK_RELEASE_WINDOWS="0")
        r = subprocess.run([os.path.join(ROOT, "scripts", "release.sh"), VERSION, cls.host.url],
                           env=env, capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError(f"release.sh failed:\n{r.stdout}\n{r.stderr}")
        cls.release = os.path.join(out, VERSION)
        for name in os.listdir(cls.release):
            shutil.copy(os.path.join(cls.release, name), cls.site)
        # The package unpacked as dpkg would install it.
        cls.root = os.path.join(cls.tmp, "root")
        run("dpkg-deb", "-x", os.path.join(cls.release, DEB), cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.host.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_release_folder_and_package(self):
        self.assertEqual(sorted(os.listdir(self.release)),
                         sorted([DEB, DEB + ".manifest", DEB + ".manifest.sig", f"update-linux-{ARCH}.json"]))
        with open(os.path.join(self.release, f"update-linux-{ARCH}.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"version": VERSION, "readme": "修复与改进",
                                            "download": f"{self.host.url}/{DEB}"})
        pub = os.path.join(self.tmp, "public.pem")
        run("openssl", "pkey", "-in", self.key, "-pubout", "-out", pub)
        manifest = os.path.join(self.release, DEB + ".manifest")
        run("openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin",
            "-in", manifest, "-sigfile", manifest + ".sig")
        with open(manifest) as f, open(os.path.join(self.release, DEB), "rb") as g:
            self.assertEqual(json.load(f), {"name": DEB, "version": VERSION,
                                            "sha256": hashlib.sha256(g.read()).hexdigest()})

        fields = run("dpkg-deb", "-f", os.path.join(self.release, DEB)).stdout
        self.assertIn("Package: vesk-translator\n", fields)
        self.assertIn(f"Version: {VERSION}\n", fields)
        depends = next(l for l in fields.splitlines() if l.startswith("Depends: "))
        for package in ("fonts-noto-cjk", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsecret-1-0",
                        "libtesseract5", "tesseract-ocr-chi-sim", "tesseract-ocr-eng"):
            self.assertIn(package, depends)
        self.assertIn("Recommends: fonts-noto-color-emoji\n", fields)

        usr = os.path.join(self.root, "usr")
        self.assertEqual(os.readlink(os.path.join(usr, "bin", "vesk-translator")),
                         "../lib/vesk-translator/vesk-translator")
        with open(os.path.join(usr, "lib", "vesk-translator", "assets", "default.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["meta"]["version"], VERSION)
        for size in (16, 32, 48, 64, 128, 256):
            icon = os.path.join(usr, "share", "icons", "hicolor", f"{size}x{size}", "apps", "vesk-translator.png")
            self.assertIn(f"{size} x {size}", run("file", icon).stdout)
        desktop = os.path.join(usr, "share", "applications", "vesk-translator.desktop")
        run("desktop-file-validate", desktop)
        with open(desktop, encoding="utf-8") as f:
            entry = f.read()
        self.assertIn("Name[zh_CN]=Vesk翻译\n", entry)
        self.assertIn("Exec=vesk-translator %u\n", entry)
        self.assertIn("MimeType=x-scheme-handler/vesk-translator;\n", entry)
        metainfo = os.path.join(usr, "share", "metainfo", "example.vesk_translator.VeskTranslator.metainfo.xml")
        run("appstreamcli", "validate", "--no-net", metainfo)
        with open(metainfo, encoding="utf-8") as f:
            self.assertIn(f'<release version="{VERSION}"', f.read())

    def test_installed_program_reads_images_through_its_module(self):
        # Text recognition is a module beside the program, opened on the first image:
        # an image without text is read and reported, not refused for a missing engine.
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr", "lib", "vesk-translator", "vesk-ocr.so")))
        blank = os.path.join(self.tmp, "blank.png")
        blank_png(blank)
        with tempfile.TemporaryDirectory() as home:
            r = subprocess.run([os.path.join(self.root, "usr", "bin", "vesk-translator"), "--ocr", blank],
                               env=dict(os.environ, HOME=home), capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
        self.assertIn("未识别到文字", r.stderr)

    def test_installed_program_started_by_name_finds_its_default_document(self):
        # Started as a menu or a shell starts it: a bare name found through PATH,
        # from a folder that has an assets/default.json of its own (the repository).
        path = os.path.join(self.root, "usr", "bin") + os.pathsep + os.environ["PATH"]
        with Program(binary="vesk-translator", cwd=ROOT, env={"PATH": path}) as app:
            self.assertEqual(app.call("GetSettings")["meta"]["version"], VERSION)
            self.assertIn(f"当前版本：{VERSION}", self.about_text(app))
            app.close_by_user()
            app.wait_exit()
            self.assertEqual(app.stored_config()["meta"]["version"], VERSION)

    @staticmethod
    def about_text(app):
        page = Page(app)
        page.open("/setting/about", "时间线")
        return app.js("return document.body.innerText")

    def test_older_program_updates_from_the_release(self):
        # The older program: the release's program with the default document of an
        # earlier version (the version the update check compares) and the key the
        # release was built with.
        old = os.path.join(self.tmp, "old")
        shutil.copytree(self.root, old, symlinks=True)
        set_version(os.path.join(old, "usr", "lib", "vesk-translator", "assets", "default.json"), OLD_VERSION)

        # A tampered package beside the real signed manifest, the real package whose
        # manifest another key signed, and the package signed as an older version
        # (what an old release's files would say).
        folders = {name: os.path.join(self.site, name) for name in ("tampered", "wrongkey", "older")}
        for folder in folders.values():
            os.makedirs(folder)
        with open(os.path.join(self.site, DEB), "rb") as f:
            data = bytearray(f.read())
        for name in ("wrongkey", "older"):
            shutil.copy(os.path.join(self.site, DEB), folders[name])
            write_manifest(os.path.join(folders[name], DEB + ".manifest"), DEB,
                           "0.0.1" if name == "older" else VERSION, bytes(data))
        sign(new_key(os.path.join(self.tmp, "other-key.pem")), os.path.join(folders["wrongkey"], DEB + ".manifest"),
             os.path.join(folders["wrongkey"], DEB + ".manifest.sig"))
        sign(self.key, os.path.join(folders["older"], DEB + ".manifest"),
             os.path.join(folders["older"], DEB + ".manifest.sig"))
        data[len(data) // 2] ^= 0x01
        with open(os.path.join(folders["tampered"], DEB), "wb") as f:
            f.write(data)
        for suffix in (".manifest", ".manifest.sig"):
            shutil.copy(os.path.join(self.site, DEB + suffix), folders["tampered"])

        desktop_env, record = stand_in_installer(os.path.join(self.tmp, "desktop"))
        with Program(binary=os.path.join(old, "usr", "bin", "vesk-translator"),
                     stubs={"UPDATE": self.host}, env=desktop_env) as app:
            # The start-up check finds the release and shows the notice box.
            wait_for(lambda: f'"version":"{VERSION}"' in app.output(), timeout=60, what="the update answer")
            notice = wait_for(lambda: subprocess.run(
                ["xdotool", "search", "--name", "^通知$"], capture_output=True, text=True).stdout.split(),
                timeout=60, what="the update notice box")
            subprocess.run(["xdotool", "windowactivate", "--sync", notice[0], "key", "Return"], check=False)
            wait_for(lambda: "bridge answered: CheckUpdate" in app.output(), timeout=60, what="the notice answered")
            self.assertIn(("GET", f"/update-linux-{ARCH}.json"), self.host.requests)
            self.assertNotIn("POST", [m for m, _ in self.host.requests])

            # Refused: the page is told why, and nothing is handed to the installer.
            for folder, why in (("tampered", "another digest"), ("wrongkey", "does not match"),
                                ("older", "not newer")):
                with self.subTest(folder):
                    saved = app.call("DownloadSoft", f"{self.host.url}/{folder}/{DEB}")
                    self.assertEqual(saved, os.path.join(app.config_dir, "downloads", "vesk-update.deb"))
                    with self.assertRaises(BridgeCallFailed) as refused:
                        app.call("InstallSoft", saved)
                    self.assertIn(why, str(refused.exception))
            self.assertEqual(lines(record), [])

            # The update page: check, download with progress, install.
            page = Page(app)
            page.open("/setting/update", "软件信息")
            app.listen("downloadBar")
            page.click("//button[@data-action='check']")
            page.click("//button[@data-action='download']")
            app.wait_event("downloadBar", lambda args: args == [1], timeout=60)
            bars = [e["args"][0] for e in app.events("downloadBar")]
            self.assertGreater(len(bars), 2, bars)
            self.assertEqual(bars, sorted(bars))
            page.click("//button[normalize-space()='好的']")
            installed = wait_for(lambda: lines(record), what="the package handed to the installer")
            saved = os.path.join(app.config_dir, "downloads", "vesk-update.deb")
            self.assertEqual(installed, [saved])
            with open(saved, "rb") as f, open(os.path.join(self.site, DEB), "rb") as g:
                self.assertEqual(f.read(), g.read())
            self.assertIn(("GET", f"/{DEB}.manifest.sig"), self.host.requests)
            # Handed to the installer is not installed: this program is still the old one.
            self.assertEqual(app.call("GetSettings")["meta"]["version"], OLD_VERSION)


class ReleaseRefused(unittest.TestCase):
    """Without a usable key, or with a bad version or address, the release command
    stops before building and leaves no release folder."""

    def test_stops_before_building(self):
        tmp = tempfile.mkdtemp(prefix="vesk-release-refused-")
        self.addCleanup(shutil.rmtree, tmp, True)
        good = new_key(os.path.join(tmp, "key.pem"))
        public = os.path.join(tmp, "public.pem")
        run("openssl", "pkey", "-in", good, "-pubout", "-out", public)
        cases = [
            ("no key", None, VERSION, "https://example.org/vesk", "VESK_RELEASE_ED25519_KEY"),
            ("missing file", os.path.join(tmp, "absent.pem"), VERSION, "https://example.org/vesk", "cannot read"),
            ("public key only", public, VERSION, "https://example.org/vesk", "not an Ed25519 private key"),
            ("bad version", good, "3.1.0-beta", "https://example.org/vesk", "VERSION"),
            ("bad address", good, VERSION, "example.org/vesk", "BASE_URL"),
        ]
        for name, key, version, base, message in cases:
            with self.subTest(name):
                out = os.path.join(tmp, "out-" + name.replace(" ", "-"))
                env = {k: v for k, v in os.environ.items() if k != "VESK_RELEASE_ED25519_KEY"}
                env.update(VESK_RELEASE_OUT=out, VESK_RELEASE_BUILD_DIR=os.path.join(tmp, "build"))
                if key:
                    env["VESK_RELEASE_ED25519_KEY"] = key
                r = subprocess.run([os.path.join(ROOT, "scripts", "release.sh"), version, base],
                                   env=env, capture_output=True, text=True)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(os.path.join(tmp, "build")))
