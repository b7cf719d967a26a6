"""Backup chat servers: when ServerIP refuses, the next attempt goes to the next server of the ring, and
after that link drops the ring comes back round to ServerIP. Every attempt names its server."""

import unittest

from faultpeers import FaultTestCase
from harness import CHAT_HOST, config_text

NICK = "RingHost"
REFUSING_HOST = "127.0.0.3"  # nothing listens there


class BackupServersTest(FaultTestCase):

    def test_backup_takes_over_when_server_ip_refuses_and_the_ring_returns(self):
        config = config_text(self.wol.list_port).replace("ServerIP %s" % CHAT_HOST, "ServerIP %s" % REFUSING_HOST)
        # No port: the game server's port, on which the chat network listens too.
        config = config.replace("};\n", "    BackupServers {\n        %s;\n    };\n};\n" % CHAT_HOST)
        tervan = self.start_tervan(config=config)
        game = self.raw_game_server(NICK)
        game.log_in()

        index, _ = tervan.wait_for(r"^\[%s\] Trying chat server %s:%d$" % (NICK, REFUSING_HOST, self.port))
        index, _ = tervan.wait_for(r"^\[%s\] Unable to connect to WOL; Error: 10061; Reconnecting in 15" % NICK,
                                   after=index)
        index, _ = tervan.wait_for(r"^\[%s\] Attempting to reconnect to WOL\.\.\.$" % NICK, timeout=20, after=index)
        index, _ = tervan.wait_for(r"^\[%s\] Trying chat server %s:%d$" % (NICK, CHAT_HOST, self.port), after=index)
        index, _ = tervan.wait_for(r"^\[%s\] WOL connection established\.$" % NICK, after=index)
        link = self.chat_link(NICK)
        rejoin = "JOINGAME #%s 2 128 12 3 1 0 0" % NICK
        self.assertTrue(self.wol.wait_for(lambda: rejoin in link.lines, 5), link.lines)
        self.assertTrue(game.read_until(lambda data: b" 379 " in data, 5), self.output())

        self.wol.drop_links()
        index, _ = tervan.wait_for(r"^\[%s\] Attempting to reconnect to WOL\.\.\.$" % NICK, timeout=20, after=index)
        tervan.wait_for(r"^\[%s\] Trying chat server %s:%d$" % (NICK, REFUSING_HOST, self.port), after=index)
        self.finish()


if __name__ == "__main__":
    unittest.main()
