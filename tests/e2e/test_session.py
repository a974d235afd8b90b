"""The program as a desktop citizen: one instance per session."""
import os
import signal
import subprocess
import tempfile

from harness import Program, TestCase, default_document, wait_for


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
