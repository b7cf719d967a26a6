"""Game-server faults: resets, half-closes, departures before the nick, floods (also into a chat server that
has stopped reading), hostile lines, and 200 game servers that come and go at once. Tervan must run on,
serve the others, relay every line of a live link once and in order, and give back what it took."""

import re
import threading
import time
import unittest

from faultpeers import FaultTestCase, numbered_lines, numbers_in, open_descriptor_count, thread_count


class DepartingGameServerTest(FaultTestCase):

    def setUp(self):
        super().setUp()
        self.start_tervan()
        self.other, self.other_link = self.linked_game_server("Bystander")

    def test_reset_sends_quit_to_the_chat_server_and_ends_only_that_connection(self):
        game, link = self.linked_game_server("Leaver")
        game.reset()
        self.tervan.wait_for(r"^\[Leaver\] FDS disconnected\. Disconnecting WOL\.\.\.$")
        self.assertTrue(self.wol.wait_for(lambda: link.closed, 3), "tervan kept the chat link")
        self.assertEqual(link.lines[-1], "QUIT")
        self.assert_relays_both_ways(self.other, self.other_link, "after the reset")
        self.finish()

    def test_half_close_relays_what_came_before_it_then_ends_the_connection(self):
        game, link = self.linked_game_server("Leaver")
        lines = numbered_lines("GAMEOPT #Leaver :last words %d", 3)
        game.send_lines(lines)
        game.half_close()
        self.tervan.wait_for(r"^\[Leaver\] FDS disconnected\. Disconnecting WOL\.\.\.$")
        self.assertTrue(self.wol.wait_for(lambda: link.closed, 3), "tervan kept the chat link")
        self.assertEqual(link.lines[-3:], lines, "no QUIT after an orderly close")
        self.assertTrue(game.is_closed_by_peer(3))
        self.assert_relays_both_ways(self.other, self.other_link, "after the half-close")
        self.finish()

    def test_departure_in_the_middle_of_the_login_is_logged_by_address(self):
        game = self.raw_game_server("Early")
        game.send_raw(b"CVERS 11 3072\nNI")
        game.close()
        self.tervan.wait_for(r"^Connection from 127\.0\.0\.1:%d closed\. Disconnecting WOL\.\.\.$" % game.local_port)
        self.assertEqual([link.nick for link in self.wol.links], ["Bystander"])
        self.assert_relays_both_ways(self.other, self.other_link, "after the early leaver")
        self.finish()


class FloodingGameServerTest(FaultTestCase):
    count = 60000

    def setUp(self):
        super().setUp()
        self.start_tervan()
        self.game, self.link = self.linked_game_server("Flooder")
        self.other, self.other_link = self.linked_game_server("Bystander")
        self.lines = numbered_lines("GAMEOPT #Flooder :flood %06d " + "y" * 40, self.count)

    def flood_in_background(self):
        flood = threading.Thread(target=self.game.send_lines, args=(self.lines,), daemon=True)
        flood.start()
        return flood

    def assert_every_line_arrived_in_order(self):
        def arrived():
            return sum(1 for line in self.link.lines if line.startswith("GAMEOPT #Flooder :flood"))
        self.assertTrue(self.wol.wait_for(lambda: arrived() >= self.count, 30), "%d lines arrived" % arrived())
        numbers = numbers_in(self.link.lines, r"GAMEOPT #Flooder :flood (\d+) y{40}")
        self.assertEqual(numbers, list(range(self.count)))

    def test_flood_reaches_the_chat_server_whole_while_others_are_served(self):
        flood = self.flood_in_background()
        self.assert_relays_both_ways(self.other, self.other_link, "during the flood")
        self.assert_every_line_arrived_in_order()
        flood.join(5)
        self.finish()

    def test_flood_into_a_chat_server_that_stopped_reading_waits_and_then_arrives_whole(self):
        self.link.pause_reading()
        flood = self.flood_in_background()
        time.sleep(1.5)
        self.assert_relays_both_ways(self.other, self.other_link, "while the flood is held up")
        self.link.resume_reading()
        self.assert_every_line_arrived_in_order()
        flood.join(5)
        self.finish()


class HostileGameServerLinesTest(FaultTestCase):

    def test_huge_lines_are_dropped_whole_zero_bytes_removed_and_high_bytes_kept(self):
        self.start_tervan()
        game, link = self.linked_game_server("Hostile")
        high = bytes(range(0x80, 0x100))
        game.send_raw(b"GAMEOPT #Hostile :" + b"H" * (1 << 20) + b"\nGAMEOPT #Hostile :after huge\n")
        game.send_raw(b"GAMEOPT #Hostile :zero\x00inside\n\x00\x00GAMEOPT #Hostile :zero first\n")
        game.send_raw(b"GAMEOPT #Hostile :" + high + b"\nGAMEOPT #Hostile :end\n")
        self.assertTrue(self.wol.wait_for(lambda: "GAMEOPT #Hostile :end" in link.lines, 5), self.output())
        self.assertEqual([line for line in link.lines if line.startswith("GAMEOPT")],
                         ["GAMEOPT #Hostile :after huge", "GAMEOPT #Hostile :zeroinside",
                          "GAMEOPT #Hostile :zero first", "GAMEOPT #Hostile :" + high.decode("latin-1"),
                          "GAMEOPT #Hostile :end"])
        # The console has a writer thread of its own: the line may come a moment after the relayed ones.
        self.tervan.wait_for(r"^Error: \[Hostile\] Dropped a line of more than 65536 bytes from FDS\.$")
        self.finish()


class CrowdTest(FaultTestCase):
    crowd = 200

    def test_200_game_servers_arriving_and_leaving_at_once_are_all_served_and_all_released(self):
        tervan = self.start_tervan()
        # One game server comes, links and leaves first, so that what the process opens once and keeps
        # (under Wine, the emulated system's own files on first use) is in the count taken before the crowd.
        warm, warm_link = self.linked_game_server("Warmup")
        warm.close()
        tervan.wait_for(r"^\[Warmup\] FDS disconnected\. Disconnecting WOL\.\.\.$")
        self.assertTrue(self.wol.wait_for(lambda: warm_link.closed, 5), "tervan kept the warm-up link open")
        time.sleep(0.3)
        descriptors = open_descriptor_count(tervan.pid())
        threads = thread_count(tervan.pid())

        games = [self.raw_game_server("Crowd%03d" % number) for number in range(self.crowd)]
        for game in games:
            game.log_in()
        def crowd_links():
            return sum(1 for link in self.wol.logged_in_links() if not link.closed)
        self.assertTrue(self.wol.wait_for(lambda: crowd_links() == self.crowd, 30),
                        "%d of %d logged in" % (crowd_links(), self.crowd))
        for game in games:
            game.close()
        departed = r"^\[Crowd\d{3}\] FDS disconnected\. Disconnecting WOL\.\.\.$"
        deadline = time.monotonic() + 20
        while sum(1 for text in tervan.texts() if re.search(departed, text)) < self.crowd:
            self.assertLess(time.monotonic(), deadline, self.output()[-2000:])
            time.sleep(0.1)
        def open_links():
            return ["%s from port %d" % (link.nick or "?", link.peer_port) for link in self.wol.links if not link.closed]
        # A wait for a state, not a time: on a loaded machine 200 closes may take a while to be seen.
        self.assertTrue(self.wol.wait_for(lambda: not open_links(), 20),
                        "tervan kept chat links open: %s\n%s" % (open_links(), self.output()[-3000:]))
        time.sleep(0.3)
        self.assertEqual(open_descriptor_count(tervan.pid()), descriptors)
        self.assertEqual(thread_count(tervan.pid()), threads)

        late, late_link = self.linked_game_server("Latecomer")
        self.assert_relays_both_ways(late, late_link, "after the crowd")
        self.finish()


if __name__ == "__main__":
    unittest.main()
