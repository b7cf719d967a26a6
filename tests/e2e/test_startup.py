"""Start-up, listening ports, refused game servers and the end by Ctrl+C, seen from outside the process;
and a Tervan.cfg that is there but cannot be used, which stops the start."""

import os
import random
import socket
import unittest

from faultpeers import LEAK_FREE_TEXT, leak_report
from harness import CHAT_HOST, TERVAN_HOST, TervanProcess, TervanTestCase, config_text

ONE_MIB = 1024 * 1024

SERVER_LIST_REQUEST = (b"verchk 32512 65556\nlobcount 3072\n"
                       b"whereto NoUser ZeroPw 3072 65573 0000000000000000000000\nQUIT\n")


class StartupTest(TervanTestCase):

    def test_start_up_logs_in_order_and_listens_on_the_listed_chat_port_only(self):
        tervan = self.start_tervan()
        order = [
            r"^Current settings:$",
            r"^XWIS server IP: %s$" % CHAT_HOST,
            r"^Tervan v0\.2\.2 started - Built on [A-Z][a-z]{2} [ \d]\d \d{4} at \d\d:\d\d:\d\d$",
            r"^WOL servers list received\.$",
            r"^Ready to accept FDS connections\.$",
        ]
        index = 0
        for pattern in order:
            index, _ = tervan.wait_for(pattern, after=index)
        self.assertFalse(tervan.has(r"^Error"), "\n".join(tervan.lines))
        self.assertEqual(self.wol.list_requests, [SERVER_LIST_REQUEST])

        # The 605 line's port is open on the listen address; the 608 line's port is not.
        with socket.create_connection((TERVAN_HOST, self.port), timeout=2):
            pass
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((TERVAN_HOST, self.wol.list_port), timeout=2).close()

    def test_accepted_game_server_that_leaves_before_its_nick_is_logged_by_address(self):
        tervan = self.start_tervan()
        probe = socket.create_connection((TERVAN_HOST, self.port), timeout=2)
        local_port = probe.getsockname()[1]
        tervan.wait_for(r"^Incoming connection on port %d from 127\.0\.0\.1:%d$" % (self.port, local_port))
        probe.close()
        tervan.wait_for(r"^Connection from 127\.0\.0\.1:%d closed\. Disconnecting WOL\.\.\.$" % local_port)

    def test_game_server_outside_the_allowed_patterns_is_refused_and_disconnected(self):
        tervan = self.start_tervan(allow=["10.0.0.*", "127.0.0.?0"])
        probe = socket.create_connection((TERVAN_HOST, self.port), timeout=2)
        self.addCleanup(probe.close)
        local_port = probe.getsockname()[1]
        tervan.wait_for(r"^Unauthorized connection on port %d from 127\.0\.0\.1:%d$" % (self.port, local_port))
        probe.settimeout(2)
        try:
            self.assertEqual(probe.recv(100), b"")
        except ConnectionResetError:
            pass  # a reset is as good a sign of the close as an orderly end
        self.assertFalse(tervan.has(r"^Incoming connection"))
        self.assertEqual(self.wol.links, [])

    def test_ctrl_c_ends_the_program_with_exit_code_0(self):
        tervan = self.start_tervan()
        self.assertEqual(tervan.interrupt(timeout=5), 0)


class StartupRefusedTest(TervanTestCase):
    """The defaults allow every address (AllowFdsIP "*"): a file that is there but cannot be used must
    never leave them in its place. The start stops with one "Error:" line and exit status 1."""

    def test_file_that_is_there_but_refused_stops_the_start_and_never_gives_the_defaults(self):
        whole = config_text(self.wol.list_port, allow=["10.0.0.*"])
        comment = "// " + "x" * 120 + "\n"
        crowded = "Tervan {\n    AllowFdsIP {\n" + "        10.0.0.1;\n" * 16384 + "    };\n};\n"
        cases = [
            ("empty", "", r"Tervan\.cfg has no Tervan section"),
            ("no Tervan section", whole.replace("Tervan {", "Relay {"), r"Tervan\.cfg has no Tervan section"),
            ("cut short", whole[:whole.index("        10.0.0.*")],
             r"Tervan\.cfg ends inside a section \(cut short or still being written\)"),
            ("binary", random.Random(11).randbytes(64 * 1024), r"Tervan\.cfg .*"),
            ("a directory", None, r"Unable to read Tervan\.cfg"),
            ("larger than 1 MiB", whole + comment * (ONE_MIB // len(comment) + 1),
             r"Tervan\.cfg is larger than 1024 KiB"),
            ("more than 16384 entries", crowded, r"Tervan\.cfg holds more than 16384 entries"),
        ]
        path = os.path.join(self.workdir, "Tervan.cfg")
        for name, config, reason in cases:
            with self.subTest(name):
                for leftover in ("Tervan.log", "memleaks.log"):
                    if os.path.exists(os.path.join(self.workdir, leftover)):
                        os.remove(os.path.join(self.workdir, leftover))
                if os.path.isdir(path):
                    os.rmdir(path)
                elif os.path.exists(path):
                    os.remove(path)
                if config is None:
                    os.mkdir(path)
                else:
                    with open(path, "wb") as handle:
                        handle.write(config if isinstance(config, bytes) else config.encode())
                tervan = TervanProcess(self.workdir, extra_env={"TERVAN_MEMLEAKS": "1"}).start()
                self.addCleanup(tervan.stop)
                self.assertEqual(tervan.process.wait(timeout=20), 1, "\n".join(tervan.lines))
                tervan.wait_for(r"^Error: %s; Tervan does not start \(tervan --check-config shows what is wrong\)\.$"
                                % reason)
                self.assertEqual(len(tervan.lines), 1, "one line, and no summary of defaults:\n" + "\n".join(tervan.lines))
                # Nothing ran: no server-list request, no listening port, and the event log says why.
                self.assertEqual(self.wol.list_requests, [])
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection((TERVAN_HOST, self.port), timeout=2).close()
                with open(os.path.join(self.workdir, "Tervan.log"), encoding="latin-1") as handle:
                    self.assertIn("; Tervan does not start", handle.read())
                self.assertIn(LEAK_FREE_TEXT, leak_report(self.workdir) or "")


class StartupWithoutServerListTest(TervanTestCase):

    def test_unreachable_server_list_host_is_logged_and_the_program_runs_on(self):
        self.wol.stop()  # nothing listens on the server-list port any more
        tervan = self.start_tervan(wait_ready=False)
        tervan.wait_for(r"^Unable to connect to %s; Error: 10061$" % CHAT_HOST)
        self.assertEqual(tervan.interrupt(timeout=5), 0)
        self.assertFalse(tervan.has(r"^Ready to accept"))


if __name__ == "__main__":
    unittest.main()
