"""A headless wlroots compositor (sway) on a private runtime folder, and the tools
that act as other Wayland programs (wl-copy, wl-paste, swaymsg).

sway refuses to run as root; a root test run starts it as an unprivileged user of
its own, made on first use. Clients running as root reach it through the absolute
socket path in WAYLAND_DISPLAY."""
import json
import os
import pwd
import shutil
import subprocess
import tempfile
import time

USER = "vesk-wayland-test"


def tools_missing():
    return [t for t in ("sway", "swaymsg", "wl-copy", "wl-paste") if not shutil.which(t)]


def _test_user():
    if os.geteuid() != 0:
        return None
    try:
        pwd.getpwnam(USER)
    except KeyError:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", USER], check=True)
    return USER


class Sway:
    """Use as a context manager; env() is the environment a client needs."""

    def __init__(self, width=1280, height=800):
        self.width, self.height = width, height
        self.proc = None

    def __enter__(self):
        user = _test_user()
        self.runtime = tempfile.mkdtemp(prefix="vesk-wl-")
        # The clients' own runtime folder (GTK will not start without one).
        self.client_runtime = tempfile.mkdtemp(prefix="vesk-wl-client-")
        os.chmod(self.runtime, 0o700)
        if user:
            shutil.chown(self.runtime, user=user)
        self.config = os.path.join(self.runtime, "sway.conf")
        with open(self.config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {self.width}x{self.height}\n")
            # Nothing of the user's: no bar, no idle handling.
            f.write("bar {\n  mode invisible\n}\n")
        if user:
            shutil.chown(self.config, user=user)
        env = {"PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": self.runtime, "HOME": self.runtime,
               "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman",
               "WLR_LIBINPUT_NO_DEVICES": "1"}
        cmd = ["sway", "-c", self.config]
        if user:
            cmd = ["runuser", "-u", user, "--", "env", *[f"{k}={v}" for k, v in env.items()], *cmd]
        self.log_path = os.path.join(self.runtime, "sway.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(cmd, env={**env, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                                     stdout=self._log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        deadline = time.monotonic() + 20
        while not (self._socket() and self._ipc()):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.__exit__(None, None, None)
                raise AssertionError("sway did not start: " + self.log())
            time.sleep(0.1)
        return self

    def _socket(self):
        path = os.path.join(self.runtime, "wayland-1")
        return path if os.path.exists(path) else None

    def _ipc(self):
        found = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        return os.path.join(self.runtime, found[0]) if found else None

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def env(self, base=None):
        """base (default: this process's environment) without any display of its
        own, pointed at this compositor."""
        env = dict(os.environ if base is None else base)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND", "SWAYSOCK"):
            env.pop(name, None)
        env["WAYLAND_DISPLAY"] = self._socket()
        env["XDG_RUNTIME_DIR"] = self.client_runtime
        env["SWAYSOCK"] = self._ipc()
        return env

    def run(self, *cmd, input=None, timeout=10):
        return subprocess.run(list(cmd), env=self.env(), input=input, capture_output=True,
                              timeout=timeout)

    def set_primary(self, text):
        """Another program owns PRIMARY with text (wl-copy serves it in the
        background until someone else takes the selection)."""
        # Its server stays in the background: no pipe of ours may stay open in it.
        r = subprocess.run(["wl-copy", "--primary"], env=self.env(), input=text.encode(),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        assert r.returncode == 0, "wl-copy failed"

    def paste(self, primary=False):
        args = ["wl-paste", "--no-newline"] + (["--primary"] if primary else [])
        r = self.run(*args)
        return r.stdout.decode("utf-8", errors="replace") if r.returncode == 0 else None

    def tree(self):
        r = self.run("swaymsg", "-t", "get_tree", "--raw")
        return json.loads(r.stdout) if r.returncode == 0 else {}

    def windows(self):
        """Every mapped toplevel as (app_id, name, focused)."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append((node.get("app_id"), node.get("name"), node.get("focused")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(self.tree())
        return found

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            # The whole session of the runuser wrapper and sway.
            try:
                os.killpg(self.proc.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait(10)
        if hasattr(self, "_log"):
            self._log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.client_runtime, ignore_errors=True)
        return False
