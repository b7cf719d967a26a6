"""Closing the console window, logging off and shutting Windows down: tervan finishes its orderly
shutdown before Windows ends the process (the Windows build under Wine, with a helper that gives the
event and ends the process as Windows does)."""

import os
import subprocess
import threading
import unittest

from harness import TervanTestCase, config_text, login_lines, skip_loudly, tervan_binary, tervan_launcher

NICK = "E2eHost"


def windows_path(path):
    """The path as a Windows program under Wine names it (Wine's drive Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class ConsoleEventProcess:
    """tervan under the helper; its console lines and the helper's reports, as they come."""

    def __init__(self, helper, event, workdir):
        command = tervan_launcher() + [helper, event, windows_path(tervan_binary())]
        self.process = subprocess.Popen(command, cwd=workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.lines = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self._changed:
                self.lines.append(raw.decode("latin-1").rstrip("\r\n"))
                self._changed.notify_all()

    def wait_for(self, text, timeout):
        with self._changed:
            if not self._changed.wait_for(lambda: any(text in line for line in self.lines), timeout):
                raise AssertionError("no %r within %.0f s; output:\n%s" % (text, timeout, "\n".join(self.lines)))

    def send_event(self, timeout):
        """Gives the event; returns the exit status once the program has ended."""
        self.process.stdin.write(b"send\n")
        self.process.stdin.close()
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._reader.join(timeout=5)
        self.process.stdout.close()


class ConsoleEventTest(TervanTestCase):

    def setUp(self):
        super().setUp()
        self.helper = os.environ.get("TERVAN_CONSOLE_EVENT", "")
        if not tervan_binary().lower().endswith(".exe"):
            skip_loudly(self, "console close, log-off and shutdown events exist only for the Windows build "
                          "(POSIX signals are tested with the other quit requests)")
        if not self.helper:
            skip_loudly(self, "TERVAN_CONSOLE_EVENT names no helper (the Windows build's ctest sets it)")

    def test_close_logoff_and_shutdown_let_the_orderly_shutdown_finish(self):
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))
        log_path = os.path.join(self.workdir, "Tervan.log")
        for event in ("close", "logoff", "shutdown"):
            with self.subTest(event=event):
                if os.path.exists(log_path):
                    os.remove(log_path)
                tervan = ConsoleEventProcess(self.helper, event, self.workdir)
                self.addCleanup(tervan.stop)
                tervan.wait_for("Ready to accept FDS connections.", 30)
                fds = self.connect_game_server(NICK)
                fds.send_lines(login_lines(NICK, fds.serial))
                self.assertIsNotNone(fds.wait_for_line(lambda line: line.startswith(": 379 "), 10),
                                     "\n".join(tervan.lines))
                link = self.wol.links[-1]

                # Windows ends the process when the handler returns, or after about 5 s: the helper too.
                tervan.send_event(timeout=30)
                output = "\n".join(tervan.lines)
                self.assertNotIn("did not return", output) # held until the system's time limit
                self.assertTrue(self.wol.wait_for(lambda: link.closed or "QUIT" in link.lines, 10))
                self.assertEqual(link.lines[-1:], ["QUIT"], "the chat server was not told")
                with open(log_path, encoding="latin-1") as handle:
                    logged = [line.split("] ", 1)[-1] for line in handle.read().splitlines()]
                self.assertEqual(logged[-1:], ["Shutting down..."], logged[-5:])
                tervan.stop()
                fds.close()


if __name__ == "__main__":
    unittest.main()
