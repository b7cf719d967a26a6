"""Start-up, listening ports, refused game servers and the end by Ctrl+C, seen from outside the process."""

import socket
import unittest

from harness import CHAT_HOST, TERVAN_HOST, TervanTestCase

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


class StartupWithoutServerListTest(TervanTestCase):

    def test_unreachable_server_list_host_is_logged_and_the_program_runs_on(self):
        self.wol.stop()  # nothing listens on the server-list port any more
        tervan = self.start_tervan(wait_ready=False)
        tervan.wait_for(r"^Unable to connect to %s; Error: 10061$" % CHAT_HOST)
        self.assertEqual(tervan.interrupt(timeout=5), 0)
        self.assertFalse(tervan.has(r"^Ready to accept"))


if __name__ == "__main__":
    unittest.main()
