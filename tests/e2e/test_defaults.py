"""The defaults of ServerListHost and ChatHostName: the chat server itself answers the server-list request
and is named in the login, and with a dotted ServerIP Tervan makes no name look-up at all."""

import os
import re
import shutil
import signal
import unittest

from faultpeers import FaultTestCase
from harness import CHAT_HOST, SERVER_PASSWORD, TERVAN_HOST, running_under_wine, skip_loudly

# Files the system's resolver reads for a name look-up.
RESOLVER_FILES = ("/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf", "/etc/host.conf", "/etc/gai.conf")


def config_without_names(list_port):
    return "\n".join([
        "Tervan {",
        "    ServerIP %s" % CHAT_HOST,
        "    ServerPassword %s" % SERVER_PASSWORD,
        "    ServerListPort %d" % list_port,
        "    ListenIP %s" % TERVAN_HOST,
        "    WriteLog 1",
        "};",
    ]) + "\n"


class DefaultsTest(FaultTestCase):

    def test_chat_server_answers_the_list_and_is_named_in_the_login(self):
        tervan = self.start_tervan(config=config_without_names(self.wol.list_port))
        tervan.wait_for(r"^WOL servers list received\.$")
        self.assertEqual(len(self.wol.list_requests), 1)
        game, link = self.linked_game_server("DefaultNames")
        self.assertIn("USER UserName HostName %s :RealName" % CHAT_HOST, link.lines)
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_no_name_look_up_with_a_dotted_server_ip(self):
        if running_under_wine():
            skip_loudly(self, "under Wine strace would see Wine's calls, not the program's; "
                              "the Linux build runs this check")
        if not shutil.which("strace"):
            skip_loudly(self, "needs strace to watch the system calls (scripts/test.sh installs it as root)")
        trace = os.path.join(self.workdir, "calls.trace")
        tervan = self.start_tervan(config=config_without_names(self.wol.list_port),
                                   prefix=["strace", "-f", "-qq", "-e", "trace=openat,open,connect", "-o", trace])
        tervan.wait_for(r"^Ready to accept FDS connections\.$")
        game, link = self.linked_game_server("NoLookUp")
        self.assert_relays_both_ways(game, link, "hello")
        with open(trace) as handle:
            traced_pid = int(handle.readline().split()[0])  # the first line is the program's own
        os.kill(traced_pid, signal.SIGINT)  # strace itself does not pass Ctrl+C on
        self.assertEqual(tervan.process.wait(timeout=10), 0, self.output())
        with open(trace) as handle:
            calls = handle.read()
        self.assertRegex(calls, r"connect\(.*sin_port=htons\(%d\)" % self.wol.list_port, "the trace saw no connect")
        for name in RESOLVER_FILES:
            self.assertNotIn('"%s"' % name, calls, "a name look-up read " + name)
        self.assertIsNone(re.search(r"sin_port=htons\(53\)|/run/systemd/resolve|nscd", calls), calls)


if __name__ == "__main__":
    unittest.main()
