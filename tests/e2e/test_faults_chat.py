"""Chat-server faults: refused, silent, cut and reset links, slow and hostile lines, and a chat server that
sends faster than the game server reads. Tervan must run on, keep the game servers connected, relay every
line of a live link once and in order, and leave no leak."""

import io
import re
import threading
import time
import unittest

from faultpeers import FaultTestCase, numbered_lines, numbers_in, unanswered_listener
from fakewol import FakeWol
from harness import CHAT_HOST, login_lines


class RefusingChatServerTest(FaultTestCase):

    def test_refused_link_is_retried_every_15_seconds_while_the_game_server_stays(self):
        self.wol.close_chat_ports()
        tervan = self.start_tervan()
        game = self.raw_game_server("Refused")
        game.log_in()
        tervan.wait_for(r"^\[Refused\] Unable to connect to WOL; Error: 10061; Reconnecting in 15 second\(s\)\.\.\.$")

        # Unlinked, the game start is answered at once and other lines go nowhere.
        game.send_lines(["GAMEOPT #Refused :lost", "STARTG u :Refused,"])
        self.assertTrue(game.read_until(lambda data: b" STARTG u :Refused " in data, 3), self.output())

        # The chat server comes back on the same port: the next attempt links and rejoins the game.
        back = FakeWol(list_host=CHAT_HOST, list_port=0, chat_host=CHAT_HOST, chat_ports=[self.port],
                       out=io.StringIO()).start()
        self.addCleanup(back.stop)
        tervan.wait_for(r"^\[Refused\] Attempting to reconnect to WOL\.\.\.$", timeout=20)
        self.assertTrue(back.wait_for(lambda: back.logged_in_links(), 5), self.output())
        link = back.logged_in_links()[0]
        self.assertTrue(back.wait_for(lambda: "JOINGAME #Refused 2 128 12 3 1 0 0" in link.lines, 5), link.lines)
        self.assertNotIn("GAMEOPT #Refused :lost", link.lines)
        self.assertTrue(game.read_until(lambda data: b" 379 " in data, 5), self.output())
        self.assertFalse(game.is_closed_by_peer(0.2))
        self.finish()


class UnansweredConnectTest(FaultTestCase):

    def test_game_server_leaving_while_its_connect_hangs_holds_up_no_one(self):
        # The chat port drops connection attempts: the worker's connect hangs for minutes.
        self.wol.close_chat_ports()
        listener, fillers, _ = unanswered_listener(CHAT_HOST, self.port)
        for sock in [listener] + fillers:
            self.addCleanup(sock.close)
        tervan = self.start_tervan()
        game = self.raw_game_server("Hanging")
        game.log_in()
        time.sleep(0.5)
        game.close()
        tervan.wait_for(r"^\[Hanging\] FDS disconnected\. Disconnecting WOL\.\.\.$")
        late = self.raw_game_server("Next")
        tervan.wait_for(r"^Incoming connection on port %d from 127\.0\.0\.1:%d$" % (self.port, late.local_port),
                        timeout=2)
        late.log_in()
        time.sleep(0.3)
        self.finish(timeout=3)


class SilentChatServerTest(FaultTestCase):
    wol_options = {"silent": True}

    def test_chat_server_that_accepts_and_never_answers_gets_the_login_and_every_line(self):
        tervan = self.start_tervan()
        first = self.raw_game_server("Quiet1")
        first.log_in()
        tervan.wait_for(r"^\[Quiet1\] WOL connection established\.$")
        self.assertTrue(self.wol.wait_for(lambda: len(self.wol.links) == 1 and len(self.wol.links[0].lines) >= 8, 5))
        lines = numbered_lines("GAMEOPT #Quiet1 :%d", 50)
        first.send_lines(lines)
        link = self.wol.links[0]
        self.assertTrue(self.wol.wait_for(lambda: link.lines[8:] == lines, 5), link.lines[8:])

        # Nothing comes back, yet tervan serves the next game server as usual.
        second = self.raw_game_server("Quiet2")
        second.log_in()
        tervan.wait_for(r"^\[Quiet2\] WOL connection established\.$")
        self.assertEqual(first.read_for(0.3), b"")
        self.assertFalse(first.is_closed_by_peer(0.2))
        self.finish()


class BrokenChatLinkTest(FaultTestCase):

    def setUp(self):
        super().setUp()
        self.start_tervan()
        self.game, self.link = self.linked_game_server("Broken")
        self.other, self.other_link = self.linked_game_server("Bystander")

    def test_link_closed_in_the_middle_of_a_line_relays_the_whole_lines_only(self):
        # The close follows at once: held text waits 100 ms for the rest of its line, and a close
        # within that time must discard it.
        self.link.send_raw(b":srv 001 Broken :complete\r\n:srv 002 Broken :unfini")
        self.link.close()
        self.tervan.wait_for(r"^\[Broken\] WOL disconnected\. Reconnecting in 15 second\(s\)\.\.\.$")
        received = self.game.read_for(0.5)
        self.assertIn(b":srv 001 Broken :complete\r\n", received)
        self.assertNotIn(b"unfini", received)
        self.assertFalse(self.game.is_closed_by_peer(0.2), "the game server lost its connection")
        self.assert_relays_both_ways(self.other, self.other_link, "still here")
        self.finish()

    def test_reset_link_is_logged_with_its_error_and_the_game_server_stays(self):
        self.link.reset()
        self.tervan.wait_for(r"^\[Broken\] WOL disconnected; Error: 10054; Reconnecting in 15 second\(s\)$")
        self.assertFalse(self.game.is_closed_by_peer(0.3), "the game server lost its connection")
        self.assert_relays_both_ways(self.other, self.other_link, "still here")
        self.finish()


def send_in_two_pieces(link, first, rest, gap=0.03, tries=20):
    """Sends a line in two pieces about gap seconds apart and returns it whole. A try whose pieces this
    process itself sent more than 90 ms apart (a loaded machine) is made again with a fresh line, so
    the pieces that count came well within the relay's 100 ms wait."""
    for attempt in range(tries):
        head = first if attempt == 0 else first + b"(again %d) " % attempt
        started = time.monotonic()
        link.send_raw(head)
        time.sleep(gap)
        link.send_raw(rest)
        if time.monotonic() - started < 0.09:
            return head + rest
    raise AssertionError("could not send two pieces within 90 ms in %d tries" % tries)


class HostileChatLinesTest(FaultTestCase):

    def setUp(self):
        super().setUp()
        self.start_tervan()
        self.game, self.link = self.linked_game_server("Target")
        self.other, self.other_link = self.linked_game_server("Bystander")

    def test_slow_lines_and_lines_in_pieces_arrive_whole_and_in_order(self):
        for number in range(3):
            self.link.send_raw(b":srv NOTE Target :slow %d\n" % number)
            time.sleep(1.0)
        text = send_in_two_pieces(self.link, b":srv NOTE Target :in two ", b"pieces\n")
        self.assertTrue(self.game.read_until(lambda data: text in data, 3))
        lines = [line for line in self.game.lines() if " NOTE " in line]
        self.assertEqual(lines[:3], [":srv NOTE Target :slow 0", ":srv NOTE Target :slow 1", ":srv NOTE Target :slow 2"])
        self.assertEqual(lines[-1], text.decode().rstrip("\n"))
        self.finish()

    def test_pieces_of_a_line_stay_one_line_while_another_game_server_keeps_the_relay_busy(self):
        # The held text's wait counts from when it arrived, not from the start of a long pass before it.
        stop = threading.Event()

        def flood():
            filler = b"GAMEOPT #Bystander :" + b"f" * 200 + b"\n"
            self.other.sock.settimeout(5)
            try:
                for _ in range(5000):
                    if stop.is_set():
                        break
                    self.other.send_raw(filler * 50)
            except OSError:
                pass  # the relay stopped taking the flood: the assertions below tell whether it matters

        flooder = threading.Thread(target=flood, daemon=True)
        flooder.start()
        self.addCleanup(flooder.join)
        self.addCleanup(stop.set)
        sent = [send_in_two_pieces(self.link, b":srv NOTE Target :piece %d " % number, b"rest\n")
                for number in range(20)]
        stop.set()
        self.assertTrue(self.game.read_until(lambda data: sent[-1] in data, 10), self.output())
        # Each line is unique: finding it whole, and in order, shows that no piece went out alone.
        received = self.game.received.replace(b"\r\n", b"\n")
        places = [received.find(text) for text in sent]
        self.assertNotIn(-1, places, [text for text, place in zip(sent, places) if place < 0])
        self.assertEqual(places, sorted(places))
        self.finish()

    def test_huge_lines_are_dropped_whole_zero_bytes_removed_and_high_bytes_kept(self):
        high = bytes(range(0x80, 0x100))
        self.link.send_raw(b":srv NOTE Target :" + b"H" * (1 << 20) + b"\n:srv NOTE Target :after huge\n")
        self.link.send_raw(b":srv NOTE Target :zero\x00inside\n\x00\x00:srv NOTE Target :zero first\n")
        self.link.send_raw(b":srv NOTE Target :" + high + b"\n:srv NOTE Target :end\n")
        self.assertTrue(self.game.read_until(lambda data: b":end\n" in data, 5), self.output())
        notes = [line for line in self.game.received.split(b"\n") if b" NOTE " in line]
        self.assertEqual(notes, [b":srv NOTE Target :after huge", b":srv NOTE Target :zeroinside",
                                 b":srv NOTE Target :zero first", b":srv NOTE Target :" + high,
                                 b":srv NOTE Target :end"])
        # The console has a writer thread of its own: the line may come a moment after the relayed ones.
        self.tervan.wait_for(r"^Error: \[Target\] Dropped a line of more than 65536 bytes from WOL\.$")
        self.assert_relays_both_ways(self.other, self.other_link, "still here")
        self.finish()

    def test_flood_faster_than_the_game_server_reads_loses_nothing_and_stalls_no_one(self):
        count = 60000
        lines = numbered_lines(":srv NOTE Target :flood %06d " + "x" * 40, count)
        flood = threading.Thread(target=self.link.send_lines, args=lines, daemon=True)
        flood.start()
        # The game server reads nothing for a while; the others are served meanwhile.
        time.sleep(1.5)
        self.assert_relays_both_ways(self.other, self.other_link, "during the flood")
        self.assertLess(resident_kib(self.tervan.pid()), 64 * 1024, "tervan buffers the flood")
        self.assertTrue(self.game.read_until(lambda data: data.count(b"flood") >= count, 30),
                        "%d of %d lines arrived" % (self.game.received.count(b"flood"), count))
        flood.join(5)
        numbers = numbers_in(self.game.lines(), r":srv NOTE Target :flood (\d+) x{40}")
        self.assertEqual(numbers, list(range(count)))
        self.finish()


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(re.findall(r"\d+", line)[0])
    return 0


if __name__ == "__main__":
    unittest.main()
