"""File faults: "Tervan.cfg" missing, binary before its section, huge or a named pipe, "Tervan.log"
unwritable or a named pipe, and a working directory that tervan may not write to. Tervan must start
with the defaults only without a file, relay as configured wherever the file says so, and end on
Ctrl+C. (A file that is there but refused at start-up stops the start: test_startup.)"""

import os
import random
import shutil
import subprocess
import unittest

from faultpeers import LEAK_FREE_TEXT, FaultTestCase, leak_report
from harness import CHAT_HOST, config_text, tervan_binary

DEFAULT_SUMMARY = [
    r"^Do you really want to prevent all IP from connect to Tervan\?$",
    r"^XWIS server IP: $",
    r"^Fake ping: Yes$",
    r"^Block duplicate: Yes$",
    r"^Write to log: Yes$",
    r"^Users blocked: 0$",
    r"^Allowed IP items: 1$",
]
# Without a configuration there is no ServerIP, so no server-list host to ask (no name look-up either).
LIST_OUTCOME = r"^Error: Unable to resolve $"
NOBODY = 65534
TOO_LARGE = r"^Error: Tervan\.cfg is larger than 1024 KiB; keeping the current settings\.$"
ONE_MIB = 1024 * 1024


class DefaultConfigurationTest(FaultTestCase):

    def test_missing_file_starts_with_the_defaults(self):
        tervan = self.start_tervan(wait_ready=False, config=False)
        index = 0
        for pattern in DEFAULT_SUMMARY:
            index, _ = tervan.wait_for(pattern, after=index)
        tervan.wait_for(LIST_OUTCOME, timeout=20)
        self.finish(timeout=15)

    def test_named_pipe_as_configuration_is_not_opened_and_stops_the_start(self):
        # A blocking open of the pipe waited for a writer for ever, and Ctrl+C could not end that wait.
        # The pipe is there, so it is no missing file: the start stops rather than take the defaults.
        os.mkfifo(os.path.join(self.workdir, "Tervan.cfg"))
        tervan = self.start_tervan(wait_ready=False, config=False)
        tervan.wait_for(r"^Error: Unable to read Tervan\.cfg; Tervan does not start ", timeout=10)
        self.assertEqual(tervan.process.wait(timeout=10), 1, self.output())
        self.assertFalse(tervan.has(r"^Current settings:$"), self.output())
        self.assertIn(LEAK_FREE_TEXT, leak_report(self.workdir) or "")


class ConfigurationContentTest(FaultTestCase):

    def test_binary_garbage_before_a_valid_section_keeps_the_section(self):
        garbage = random.Random(12).randbytes(16 * 1024)
        config = garbage + b"\n" + config_text(self.wol.list_port, fake_ping=False).encode()
        tervan = self.start_tervan(config=config)
        tervan.wait_for(r"^XWIS server IP: %s$" % CHAT_HOST)
        tervan.wait_for(r"^Fake ping: No$")
        game, link = self.linked_game_server("AfterGarbage")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_huge_file_below_the_limit_loads_and_its_last_section_counts(self):
        # Close to both limits: 1 MiB and 16,384 entries (key lines and section headers).
        filler = "".join("    Key%06d %s%d;\n" % (number, "v" * 40, number) for number in range(16000))
        config = "Filler {\n" + filler + "};\n" + config_text(self.wol.list_port)
        self.assertGreater(len(config), 900 * 1024)
        self.assertLess(len(config), ONE_MIB)
        tervan = self.start_tervan(config=config)
        tervan.wait_for(r"^XWIS server IP: %s$" % CHAT_HOST)
        self.assertFalse(tervan.has(TOO_LARGE))
        game, link = self.linked_game_server("AfterHuge")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish(timeout=20)


class UnwritableFilesTest(FaultTestCase):

    def test_unwritable_log_file_leaves_the_console_log_and_the_relay(self):
        os.mkdir(os.path.join(self.workdir, "Tervan.log"))
        tervan = self.start_tervan()
        game, link = self.linked_game_server("NoLogFile")
        self.assert_relays_both_ways(game, link, "hello")
        tervan.wait_for(r"^\[NoLogFile\] Logged on successfully\.$")
        self.assertTrue(os.path.isdir(os.path.join(self.workdir, "Tervan.log")))
        self.finish()

    def test_named_pipe_as_log_file_neither_holds_nor_ends_tervan(self):
        # Nobody reads the pipe: a blocking open for appending waited at the first log line for ever.
        os.mkfifo(os.path.join(self.workdir, "Tervan.log"))
        tervan = self.start_tervan()
        game, link = self.linked_game_server("PipeLog")
        self.assert_relays_both_ways(game, link, "hello")
        tervan.wait_for(r"^\[PipeLog\] Logged on successfully\.$")
        self.finish()

    def test_read_only_working_directory_leaves_the_console_log_and_the_relay(self):
        # Root writes anywhere, so tervan runs as an unprivileged user in a directory owned by root.
        if os.geteuid() != 0:
            self.skipTest("needs root to run tervan as another user")
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("setpriv (util-linux) is not installed")
        prefix = [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        probe = subprocess.run(prefix + ["test", "-x", tervan_binary()], check=False)
        if probe.returncode != 0:
            self.skipTest("the unprivileged user cannot run %s" % tervan_binary())
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))
        os.chmod(os.path.join(self.workdir, "Tervan.cfg"), 0o444)
        os.chmod(self.workdir, 0o555)
        self.addCleanup(os.chmod, self.workdir, 0o755)

        tervan = self.start_tervan(config=False, prefix=prefix)
        game, link = self.linked_game_server("ReadOnly")
        self.assert_relays_both_ways(game, link, "hello")
        self.assertEqual(tervan.interrupt(), 0)
        self.assertEqual(sorted(os.listdir(self.workdir)), ["Tervan.cfg"])


if __name__ == "__main__":
    unittest.main()
