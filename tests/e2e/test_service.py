"""Tervan as a Windows service (the Windows build under Wine): installed from a directory whose name
has blanks, started with `net start`, relaying a game server, stopped with `net stop` after telling
the chat server, and removed."""

import os
import re
import shutil
import subprocess
import time
import unittest

from harness import TervanTestCase, config_text, login_lines, skip_loudly, tervan_binary, tervan_launcher

NICK = "E2eHost"
SERVICE = "Tervan"


def run(*command, timeout=120):
    done = subprocess.run(list(command), stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return done.returncode, (done.stdout + done.stderr).decode("latin-1")


class ServiceTest(TervanTestCase):

    def setUp(self):
        super().setUp()
        if not tervan_binary().lower().endswith(".exe"):
            skip_loudly(self, "Windows services exist only for the Windows build; on Linux, systemd runs tervan "
                          "(packaging/tervan.service)")
        # The program's directory, with blanks in its name, as under "Program Files".
        self.home = os.path.join(self.workdir, "Tervan Relay")
        os.mkdir(self.home)
        self.program = os.path.join(self.home, "tervan.exe")
        shutil.copy(tervan_binary(), self.program)
        with open(os.path.join(self.home, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))

    def run_tervan(self, *arguments):
        return run(*(tervan_launcher() + [self.program] + list(arguments)))

    def net(self, *arguments):
        return run(*(tervan_launcher() + ["net.exe"] + list(arguments)))

    def logged(self):
        """The messages of the service's Tervan.log, without their date and time."""
        try:
            with open(os.path.join(self.home, "Tervan.log"), encoding="latin-1") as handle:
                return [re.sub(r"^\[[^]]*\] ", "", line) for line in handle.read().splitlines()]
        except FileNotFoundError:
            return []

    def wait_for_log(self, text, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.logged():
                return
            time.sleep(0.2)
        self.fail("Tervan.log has no %r within %.0f s:\n%s" % (text, timeout, "\n".join(self.logged())))

    def remove_if_left(self):
        self.net("stop", SERVICE)
        self.run_tervan("--remove-service")

    def test_help_names_the_options_and_service_is_only_for_the_service_manager(self):
        status, output = self.run_tervan("--help")
        self.assertEqual(status, 0, output)
        self.assertIn("tervan --install-service [--dir DIR] | --remove-service", output)
        status, output = self.run_tervan("--service")  # by hand, not from the service manager
        self.assertEqual(status, 2, output)
        self.assertIn("--service is for the service manager; start the service with: net start Tervan", output)
        status, output = self.run_tervan("--install-service", "--dir", os.path.join(self.home, "missing"))
        self.assertEqual(status, 2, output)
        self.assertIn("cannot install the service to run in", output)
        status, output = self.net("start", SERVICE)
        self.assertNotEqual(status, 0, "a service was installed for a missing directory: " + output)
        self.assertFalse(os.path.exists(os.path.join(self.home, "Tervan.log")), "the relay ran")

    def test_program_folder_that_everyone_may_change_is_refused(self):
        # Under Wine a folder's rights follow its Unix mode: writable by all reads as "Everyone".
        os.chmod(self.home, 0o777)
        status, output = self.run_tervan("--install-service")
        self.addCleanup(self.remove_if_left)
        self.assertEqual(status, 1, output)
        self.assertIn("cannot install the service: Everyone may change", output)
        status, output = self.net("start", SERVICE)
        self.assertNotEqual(status, 0, "a service was installed from a folder anyone may change: " + output)

    def test_install_start_relay_stop_and_remove(self):
        status, output = self.run_tervan("--install-service")  # no --dir: the program's own directory
        self.assertEqual(status, 0, output)
        self.addCleanup(self.remove_if_left)
        self.assertIn("Installed the service Tervan", output)
        self.assertIn("runs as NT SERVICE\\Tervan", output, "the service runs under an account of its own")
        status, output = self.run_tervan("--install-service")
        self.assertNotEqual(status, 0, "a second install went through: " + output)
        self.assertIn("remove it first", output)

        status, output = self.net("start", SERVICE)
        self.assertEqual(status, 0, output)
        self.wait_for_log("Ready to accept FDS connections.", 60)

        fds = self.connect_game_server(NICK)
        fds.send_lines(login_lines(NICK, fds.serial))
        self.assertIsNotNone(fds.wait_for_line(lambda line: line.startswith(": 379 "), 10), self.logged())
        self.wait_for_log("[%s] WOL connection established." % NICK, 10)
        link = self.wol.links[-1]

        status, output = self.net("stop", SERVICE)
        self.assertEqual(status, 0, output)
        self.wait_for_log("Shutting down...", 30)
        self.assertTrue(self.wol.wait_for(lambda: "QUIT" in link.lines, 10), link.lines)
        self.assertEqual(link.lines[-1], "QUIT")
        self.assertEqual(self.logged()[-1], "Shutting down...")
        self.assertTrue(fds.closed.wait(10), "the game server's connection stayed open")

        status, output = self.run_tervan("--remove-service")
        self.assertEqual(status, 0, output)
        self.assertIn("Removed the service Tervan.", output)
        status, output = self.net("start", SERVICE)
        self.assertNotEqual(status, 0, "the removed service started: " + output)


class ServiceOptionsElsewhereTest(unittest.TestCase):
    """Where systemd runs tervan, the Windows service options are not offered, and asked for, say so."""

    def test_service_options_answer_that_the_systems_service_manager_runs_tervan(self):
        if tervan_binary().lower().endswith(".exe"):
            skip_loudly(self, "the Windows build has the service options (ServiceTest)")
        status, output = run(*(tervan_launcher() + [tervan_binary(), "--help"]))
        self.assertEqual(status, 0, output)
        self.assertNotIn("service", output)
        for option in ("--install-service", "--remove-service", "--service"):
            with self.subTest(option=option):
                status, output = run(*(tervan_launcher() + [tervan_binary(), option]))
                self.assertEqual(status, 2, output)
                self.assertIn("tervan: %s is for Windows; here, run tervan from the system's service manager"
                              % option, output)


if __name__ == "__main__":
    unittest.main()
