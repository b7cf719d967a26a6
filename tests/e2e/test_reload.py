"""Reload now: SIGUSR1 has the running Tervan look at Tervan.cfg at once, by the rules of the
once-a-minute look, and `tervan --reload --pid PID --dir DIR` asks for it and returns only with the
answer: 0 when the file was applied or unchanged, 1 with the reason when it was refused."""

import os
import signal
import subprocess
import tempfile

from harness import TervanProcess, TervanTestCase, config_text, running_under_wine, skip_loudly, tervan_binary
from test_notify import ManagerStandIn

READY_LINE = r"^Ready to accept FDS connections\.$"


def with_blocked_users(text, *users):
    """The configuration with an IgnoreUsers list: the summary then says how many users are blocked."""
    lines = ["    IgnoreUsers {"] + ["        %s" % user for user in users] + ["    };"]
    assert text.endswith("\n};\n")
    return text[:-len("};\n")] + "\n".join(lines) + "\n};\n"


class ReloadNowTest(TervanTestCase):

    def setUp(self):
        super().setUp()
        if running_under_wine() or tervan_binary().lower().endswith(".exe"):
            skip_loudly(self, "SIGUSR1 and tervan --reload are POSIX; the Windows service takes "
                              "`sc control Tervan paramchange` instead")

    def write_config(self, text):
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(text)

    def reload_command(self, pid, directory=None):
        """Runs `tervan --reload` from another directory; returns (status, standard output and error)."""
        done = subprocess.run([tervan_binary(), "--reload", "--pid", str(pid), "--dir", directory or self.workdir],
                              cwd="/", stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return done.returncode, (done.stdout + done.stderr).decode("latin-1")

    def test_sigusr1_applies_a_changed_file_at_once_and_tells_the_manager(self):
        manager = ManagerStandIn(directory=self.workdir)
        self.addCleanup(manager.close)
        base = config_text(self.wol.list_port)
        self.write_config(base)
        tervan = TervanProcess(self.workdir, extra_env={"NOTIFY_SOCKET": manager.address}).start()
        self.addCleanup(tervan.stop)
        tervan.wait_for(READY_LINE, timeout=30)
        ready = manager.wait_for(lambda message: message.get("READY") == "1", 30)

        # The regular look comes a minute after the start; this one comes at once.
        self.write_config(with_blocked_users(base, "spammer", "flooder"))
        tervan.process.send_signal(signal.SIGUSR1)
        done, _ = tervan.wait_for(r"^Reload done: Tervan\.cfg applied\.$", timeout=20)
        self.assertTrue(any(text == "Users blocked: 2" for text in tervan.texts()[:done]), tervan.texts())
        reloading = manager.wait_for(lambda message: message.get("RELOADING") == "1", 10, after=ready + 1)
        self.assertRegex(manager.received()[reloading].get("MONOTONIC_USEC", ""), r"^[0-9]+$")
        manager.wait_for(lambda message: message.get("READY") == "1", 10, after=reloading + 1)

        # Asked again without a change: nothing to apply, and the process is still the same one.
        tervan.process.send_signal(signal.SIGUSR1)
        tervan.wait_for(r"^Reload done: Tervan\.cfg unchanged\.$", timeout=20, after=done + 1)
        self.assertEqual(tervan.interrupt(), 0)

    def test_reload_command_answers_for_each_file(self):
        base = config_text(self.wol.list_port)
        tervan = self.start_tervan()
        pid = tervan.pid()
        cases = [
            # (what the file is now, its text (None: as it was, "": deleted), status, what the answer says)
            ("changed", with_blocked_users(base, "spammer"), 0, "Tervan.cfg applied."),
            ("as it was", None, 0, "Tervan.cfg unchanged; the settings stay as they are."),
            ("without the Tervan section", base.replace("Tervan {", "Other {"), 1,
             "tervan: Tervan.cfg refused: Tervan.cfg has no Tervan section; the settings stay as they were"),
            ("cut short", base[:base.index("FakePing")], 1, "refused: Tervan.cfg ends inside a section"),
            ("deleted", "", 1, "refused: Tervan.cfg cannot be read"),
            ("good again", with_blocked_users(base, "spammer", "flooder", "bot"), 0, "Tervan.cfg applied."),
        ]
        for what, text, expected_status, expected_answer in cases:
            with self.subTest(file=what):
                if text == "":
                    os.remove(os.path.join(self.workdir, "Tervan.cfg"))
                elif text is not None:
                    self.write_config(text)
                status, output = self.reload_command(pid)
                self.assertEqual(status, expected_status, output)
                self.assertIn(expected_answer, output)
        self.assertTrue(tervan.has(r"^Reload refused: Tervan\.cfg has no Tervan section; keeping the current "
                                   r"settings\.$"), tervan.texts())
        self.assertTrue(tervan.has(r"^Users blocked: 3$"), tervan.texts())
        self.assertEqual(tervan.interrupt(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "Tervan.reload")), "the answer file stayed")

    def test_reload_command_signals_only_the_tervan_that_runs_in_the_directory(self):
        tervan = self.start_tervan()
        bystander = subprocess.Popen(["sleep", "120"])
        self.addCleanup(bystander.wait)
        self.addCleanup(bystander.kill)
        empty = tempfile.mkdtemp(prefix="tervan-e2e-empty-")
        self.addCleanup(os.rmdir, empty)
        cases = [
            # (the process id given, the directory, what the refusal says)
            (bystander.pid, self.workdir, "the Tervan running here is process %d, not %d; nothing was sent"
             % (tervan.pid(), bystander.pid)),
            (tervan.pid(), empty, "no Tervan.reload here"),
        ]
        for pid, directory, refusal in cases:
            with self.subTest(pid=pid, directory=directory):
                status, output = self.reload_command(pid, directory)
                self.assertEqual(status, 1, output)
                self.assertIn(refusal, output)
        # Had the bystander been sent SIGUSR1, that signal (pending or delivered) would have ended it
        # before this one.
        bystander.terminate()
        self.assertEqual(bystander.wait(timeout=30), -signal.SIGTERM)
        self.assertFalse(tervan.has(r"^Reload "), tervan.texts())
        self.assertEqual(tervan.interrupt(), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()
