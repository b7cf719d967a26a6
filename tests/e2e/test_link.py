"""What tervan does for a game server when the chat server goes away or does not answer."""

import re
import time
import unittest

from harness import TervanTestCase, login_lines, topic_line

NICK = "LinkHost"


def fake_startg_pattern(game_ip):
    return r"^:%s!u@h STARTG u :%s %s :1 (-?\d+)$" % (NICK, NICK, re.escape(game_ip))


class ReconnectTest(TervanTestCase):

    def test_dropped_chat_server_is_reconnected_after_15_seconds_and_the_game_rejoined(self):
        tervan = self.start_tervan()
        fds = self.connect_game_server(NICK)
        self.log_in(fds)
        tervan.wait_for(r"^\[%s\] WOL connection established\.$" % NICK)
        # The game's topic, as relayed (ping blanked), is what the chat server must know again.
        fds.send_lines([topic_line(NICK), topic_line("OtherChannel")])
        self.assertTrue(self.wol.wait_for(lambda: any("OtherChannel" in line for line in self.wol.links[0].lines), 5))
        topic = [line for line in self.wol.links[0].lines if line.startswith("TOPIC #%s " % NICK)][-1]
        self.assertNotIn("0123456789abcdef", topic)

        self.wol.drop_links()
        dropped_at = time.monotonic()
        tervan.wait_for(r"^\[%s\] WOL disconnected(\.|; Error: \d+;) Reconnecting in 15 second\(s\)" % NICK)
        tervan.wait_for(r"^\[%s\] Attempting to reconnect to WOL\.\.\.$" % NICK, timeout=20)
        waited = time.monotonic() - dropped_at
        self.assertGreater(waited, 13.5)
        self.assertLess(waited, 18.0)

        self.assertTrue(self.wol.wait_for(lambda: len(self.wol.links) == 2 and len(self.wol.links[1].lines) >= 10, 5))
        rejoin = "JOINGAME #%s 2 128 12 3 1 0 0" % NICK
        self.assertEqual(self.wol.links[1].lines, self.expected_login_block(fds) + [rejoin, topic])
        self.assertEqual(fds.wait_for_line(lambda line: "JOINGAME" in line, 5), ":%s!u@h %s" % (NICK, rejoin))
        self.assertFalse(fds.closed.is_set(), "the game server lost its connection with the chat server")


class SilentChatServerTest(TervanTestCase):
    wol_options = {"startg": False}

    def test_unanswered_game_start_gets_a_fake_startg_after_10_seconds(self):
        tervan = self.start_tervan()
        fds = self.connect_game_server(NICK)
        self.log_in(fds)
        fds.send_lines(["USERIP"])
        self.assertIsNotNone(fds.wait_for_line(lambda line: "USERIP" in line, 5))

        fds.send_lines(["STARTG u :%s," % NICK])
        started_at = time.monotonic()
        tervan.wait_for(r"^\[%s\] Timeout for waiting STARTG event from WOL\. Sending fake event\.\.\.$" % NICK,
                        timeout=13)
        self.assertGreater(time.monotonic() - started_at, 9.5)
        startg = fds.wait_for_line(lambda line: " STARTG " in line, 2)
        self.assertIsNotNone(startg)
        seconds = int(re.match(fake_startg_pattern("127.0.0.1"), startg).group(1))
        self.assertLess(abs(seconds - (int(time.time()) & 0xFFFFFFFF)), 5)
        self.assertIn("STARTG u :%s," % NICK, self.wol.links[0].lines)


class ChatServerWithoutUserIPTest(TervanTestCase):
    wol_options = {"startg": False, "userip": False}

    def test_fake_startg_carries_the_game_servers_address(self):
        tervan = self.start_tervan()
        fds = self.connect_game_server(NICK)
        self.log_in(fds)
        fds.send_lines(["USERIP"])
        self.assertEqual(fds.wait_for_line(lambda line: "USERIP" in line, 5), ": 461 u USERIP :Not enough parameters")

        fds.send_lines(["STARTG u :%s," % NICK])
        tervan.wait_for(r"^\[%s\] Timeout for waiting STARTG event from WOL\. Sending fake event\.\.\.$" % NICK,
                        timeout=13)
        startg = fds.wait_for_line(lambda line: " STARTG " in line, 2)
        self.assertRegex(startg, fake_startg_pattern("127.0.0.1"))


class UnlinkedGameServerTest(TervanTestCase):

    def test_game_start_without_a_chat_link_is_answered_at_once(self):
        tervan = self.start_tervan()
        fds = self.connect_game_server(NICK)
        # Without a SERIAL line the login is incomplete, so no chat link is opened.
        fds.send_lines([line for line in login_lines(NICK, fds.serial) if not line.startswith("SERIAL")])
        fds.send_lines(["STARTG u :%s," % NICK])
        tervan.wait_for(r"^WOL is not connected or logged on\. Sending fake STARTG\.\.\.$")
        startg = fds.wait_for_line(lambda line: " STARTG " in line, 2)
        # No USERIP answer: the address is the game server's own, as Tervan sees its connection.
        self.assertRegex(startg, fake_startg_pattern("127.0.0.1"))
        self.assertEqual(self.wol.links, [])


if __name__ == "__main__":
    unittest.main()
