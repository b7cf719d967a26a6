"""A game server's login through tervan and the relay of lines in both directions."""

import unittest

from harness import TervanTestCase, login_lines, topic_line

NICK = "E2eHost"


class RelayTest(TervanTestCase):

    def test_login_block_reaches_the_chat_server_and_lines_pass_both_ways(self):
        tervan = self.start_tervan(fake_ping=True)
        fds = self.connect_game_server(NICK)
        self.log_in(fds)
        tervan.wait_for(r"^\[%s\] WOL connection established\.$" % NICK)
        tervan.wait_for(r"^\[%s\] Logged on successfully\.$" % NICK)

        # The game server's own login lines are not relayed: the chat server sees tervan's login block only.
        self.assertEqual(len(self.wol.links), 1)
        link = self.wol.links[0]
        expected = self.expected_login_block(fds)
        self.wol.wait_for(lambda: len(link.lines) >= len(expected), 2)
        self.assertEqual(link.lines, expected)
        self.assertEqual(fds.wait_for_line(lambda line: line.startswith(": 375 "), 1),
                         ": 375 u :- Welcome to the Tervan local chat network")

        fds.send_lines(["USERIP", "JOINGAME #%s 2 8 12 3 1 0 0" % NICK, topic_line(NICK)])
        echo = ":%s!u@h JOINGAME #%s 2 8 12 3 1 0 0" % (NICK, NICK)
        self.assertEqual(fds.wait_for_line(lambda line: "JOINGAME" in line, 5), echo)
        self.assertEqual(fds.wait_for_line(lambda line: "USERIP" in line, 5), ": USERIP u 127.0.0.1")
        tervan.wait_for(r"^\[%s\] IN from %s - JOINGAME #%s 2 8 12 3 1 0 0$" % (NICK, NICK, NICK))

        # With FakePing on, the topic's 17-character ping piece becomes 16 zeros on the way.
        blanked = topic_line(NICK)[:-17] + "0" * 16
        self.assertTrue(self.wol.wait_for(lambda: blanked in link.lines, 5), link.lines)

        fds.send_lines(["STARTG u :%s," % NICK])
        tervan.wait_for(r"^\[%s\] Game started: harbor_01$" % NICK)
        startg = fds.wait_for_line(lambda line: " STARTG " in line, 5)
        self.assertRegex(startg, r"^:%s!u@h STARTG u :%s 127\.0\.0\.1 :1 \d+$" % (NICK, NICK))
        self.assertIn("STARTG u :%s," % NICK, link.lines)


class WrongPasswordTest(TervanTestCase):
    wol_options = {"password": "the-right-one"}

    def test_rejected_password_ends_the_game_servers_connection(self):
        tervan = self.start_tervan()
        fds = self.connect_game_server(NICK)
        fds.send_lines(login_lines(NICK, fds.serial))
        tervan.wait_for(r"^\[%s\] WOL reported invalid password\. Disconnecting\.\.\.$" % NICK)
        self.assertTrue(fds.closed.wait(5), "tervan kept the game server connected")
        received = "\n".join(fds.lines)
        self.assertIn("ERROR :closing link:(Password needed for that nickname.)", received)
        self.assertFalse(tervan.has(r"Logged on successfully"))


if __name__ == "__main__":
    unittest.main()
