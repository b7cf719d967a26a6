"""The status server: metrics, JSON and the page follow a game server's session, misbehaving status
clients leave the relay alone, and StatusPort 0 opens nothing."""

import os
import re
import select
import socket
import time
import unittest

from harness import (CHAT_HOST, TERVAN_HOST, TervanProcess, TervanTestCase, config_text, login_lines,
                     running_under_wine, topic_line)
from statuspeek import (StatusPeek, chromium_available, free_port, get, metric, read_table, rendered_dom)

NICK = "StatusHost"
MAP_FILE = "harbor.map"


class StatusTestCase(TervanTestCase):

    def start_with_status(self, status_port, **config):
        """Starts tervan with StatusPort set (0 leaves it off) and waits until it listens for game servers."""
        self.write_config(status_port, **config)
        self.tervan = TervanProcess(self.workdir).start()
        self.addCleanup(self.tervan.stop)
        # Generous: a Windows build starts Wine first, which takes long on a busy machine.
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=30)
        if status_port:
            self.tervan.wait_for(r"^Status page on http://%s:%d/$" % (re.escape(TERVAN_HOST), status_port), timeout=10)
        return StatusPeek(TERVAN_HOST, status_port)

    def write_config(self, status_port, **config):
        text = config_text(self.wol.list_port, **config)
        closing = text.rindex("};")
        text = text[:closing] + "    StatusPort %d\n    StatusIP %s\n" % (status_port, TERVAN_HOST) + text[closing:]
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(text)

    def relay_round_trip(self, fds, word):
        """A line that the chat server answers goes through Tervan both ways."""
        fds.send_lines(["JOINGAME #%s 2 8 12 3 1 0 0" % word])
        self.assertIsNotNone(fds.wait_for_line(lambda line: " JOINGAME #%s " % word in line, 5),
                             "no answer relayed; tervan output:\n" + "\n".join(self.tervan.lines))


class SessionTest(StatusTestCase):
    # The chat server leaves STARTG unanswered, so Tervan makes one up after its wait.
    wol_options = {"startg": False}

    def test_metrics_json_and_page_follow_a_session(self):
        peek = self.start_with_status(free_port(TERVAN_HOST))
        samples = peek.metrics()
        self.assertEqual(metric(samples, "tervan_build_info", version=self.version()), 1)
        self.assertEqual(metric(samples, "tervan_game_servers_connected"), 0)
        self.assertGreater(metric(samples, "tervan_uptime_seconds"), 0)
        self.assertEqual(peek.status()["connections"], [])

        # Login: one game server, its link up, the login's lines counted.
        fds = self.connect_game_server(NICK)
        self.log_in(fds)
        samples = peek.wait_for_metrics(lambda s: metric(s, "tervan_chat_links", state="up") == 1, what="a link up")
        self.assertEqual(metric(samples, "tervan_game_servers_connected"), 1)
        self.assertEqual(metric(samples, "tervan_game_servers_accepted_total"), 1)
        self.assertEqual(metric(samples, "tervan_chat_connects_total"), 1)
        # The login lines came before the link, but the login block carries them: nothing was lost.
        self.assertEqual(metric(samples, "tervan_dropped_lines_total", reason="no_chat_link"), 0)
        status, connection = peek.wait_for_connection(lambda c: c["nick"] == NICK and c["link_state"] == "up")
        self.assertEqual(connection["listening_port"], self.port)
        self.assertEqual(connection["game_server_address"], "%s:%d" % fds.sock.getsockname())
        self.assertGreaterEqual(connection["seconds_in_state"], 0)
        self.assertGreaterEqual(connection["seconds_link_up"], 0)
        self.assertEqual((connection["reconnects"], connection["last_link_end"]), (0, None))
        self.assertEqual(connection["chat_server"], "%s:%d" % (CHAT_HOST, self.port))
        self.assertEqual(connection["chat_server_source"], "ServerIP")
        self.check_page(peek, NICK, "up")

        # Relaying: lines and bytes move each way, in the metrics and in the connection's figures.
        before = peek.metrics()
        self.relay_round_trip(fds, "first")
        fds.send_lines([topic_line(NICK, MAP_FILE)])
        samples = peek.wait_for_metrics(
            lambda s: metric(s, "tervan_relayed_lines_total", direction="to_chat_server") ==
            metric(before, "tervan_relayed_lines_total", direction="to_chat_server") + 2, what="two lines relayed")
        for direction in ("to_chat_server", "to_game_server"):
            self.assertGreater(metric(samples, "tervan_relayed_lines_total", direction=direction),
                               metric(before, "tervan_relayed_lines_total", direction=direction))
            self.assertGreater(metric(samples, "tervan_relayed_bytes_total", direction=direction),
                               metric(before, "tervan_relayed_bytes_total", direction=direction))
        status, connection = peek.wait_for_connection(lambda c: c["map"] == "harbor")
        self.assertEqual(connection["lines_to_chat_server"],
                         metric(samples, "tervan_relayed_lines_total", direction="to_chat_server"))
        self.assertEqual(status["totals"]["lines_to_chat_server"], connection["lines_to_chat_server"])
        self.assertEqual(connection["lines_to_game_server"], status["totals"]["lines_to_game_server"])

        # The chat server drops the link: the drop is counted and the link waits; 15 s later it is back.
        self.wol.drop_links()
        samples = peek.wait_for_metrics(lambda s: metric(s, "tervan_chat_links", state="waiting_to_reconnect") == 1,
                                        what="a link waiting to reconnect")
        self.assertEqual(metric(samples, "tervan_chat_disconnects_total", cause="closed") +
                         metric(samples, "tervan_chat_disconnects_total", cause="error"), 1)
        self.assertEqual(metric(samples, "tervan_chat_links", state="up"), 0)
        self.assertEqual(metric(samples, "tervan_game_servers_connected"), 1)
        status, connection = peek.wait_for_connection(lambda c: c["link_state"] == "waiting_to_reconnect")
        self.assertIn(connection["last_link_end"], ("closed", "error"))
        self.assertIsNone(connection["seconds_link_up"])
        self.check_page(peek, NICK, "waiting_to_reconnect")
        self.tervan.wait_for(r"^\[%s\] Attempting to reconnect to WOL\.\.\.$" % NICK, timeout=20)
        samples = peek.wait_for_metrics(lambda s: metric(s, "tervan_chat_links", state="up") == 1,
                                        what="the link up again")
        self.assertEqual(metric(samples, "tervan_chat_reconnect_attempts_total"), 1)
        self.assertEqual(metric(samples, "tervan_chat_connects_total"), 2)
        self.assertEqual(metric(samples, "tervan_chat_connect_failures_total"), 0)
        status, connection = peek.wait_for_connection(lambda c: c["link_state"] == "up")
        self.assertEqual(connection["replay_lines_queued"], 0)  # the re-join went out with the login
        self.assertEqual(connection["reconnects"], 1)
        self.assertEqual(connection["chat_server_source"], "ServerIP")

        # A game start that the chat server leaves unanswered: the game counts, and so does the fake STARTG.
        fds.send_lines(["STARTG u :%s," % NICK])
        samples = peek.wait_for_metrics(lambda s: metric(s, "tervan_games_started_total") == 1,
                                        what="a started game")
        self.assertEqual(metric(samples, "tervan_games_in_progress"), 1)
        status, connection = peek.wait_for_connection(lambda c: c["game_started"])
        self.assertEqual(connection["map"], "harbor")
        self.tervan.wait_for(r"^\[%s\] Timeout for waiting STARTG event from WOL" % NICK, timeout=13)
        samples = peek.wait_for_metrics(lambda s: metric(s, "tervan_fake_startg_total", cause="timeout") == 1,
                                        what="a fake STARTG")
        self.assertEqual(metric(samples, "tervan_fake_startg_total", cause="no_chat_link"), 0)

        # Departure: the connection is gone, the counters keep what they counted.
        fds.close()
        samples = peek.wait_for_metrics(lambda s: metric(s, "tervan_game_servers_connected") == 0,
                                        what="the game server gone")
        self.assertEqual(metric(samples, "tervan_chat_links", state="up"), 0)
        self.assertEqual(metric(samples, "tervan_games_started_total"), 1)
        self.assertEqual(peek.status()["connections"], [])
        self.assertEqual(peek.status()["totals"]["games_started"], 1)

    def version(self):
        _, match = self.tervan.wait_for(r"^Tervan v(\d+\.\d+\.\d+) started")
        return match.group(1)

    def check_page(self, peek, nick, link_state):
        """The page, as Chromium renders it, shows the connection with its link state."""
        if not chromium_available():
            self.skipTest("the page check needs headless Chromium (/usr/bin/chromium, Debian package chromium)")
        table = read_table(rendered_dom("http://%s:%d/" % (peek.host, peek.port)))
        self.assertIn("Nick", table.headers)
        self.assertIn("game servers", table.totals_text)
        rows = [row for row in table.rows if row[0] == nick]
        self.assertEqual(len(rows), 1, "rows: %s" % table.rows)
        self.assertEqual(rows[0][table.headers.index("Link")], link_state)
        self.assertEqual(rows[0][table.headers.index("Port")], str(self.port))
        self.assertEqual(rows[0][table.headers.index("Chat server")], "%s:%d (ServerIP)" % (CHAT_HOST, self.port))


class MisbehavingClientsTest(StatusTestCase):

    def test_silent_garbage_and_unread_clients_leave_the_relay_alone_and_get_status_lines(self):
        status_port = free_port(TERVAN_HOST)
        peek = self.start_with_status(status_port)
        fds = self.connect_game_server(NICK)
        self.log_in(fds)

        silent = self.status_client(status_port)
        garbage = self.status_client(status_port)
        garbage.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(200) + b"\r\n\r\n")
        oversized = self.status_client(status_port)
        oversized.sendall(b"GET / HTTP/1.1\r\nX-Filler: " + b"a" * 9000 + b"\r\n\r\n")
        posted = self.status_client(status_port)
        posted.sendall(b"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        # A page of another site, led to this port by a changed name record, carries that site's name.
        rebound = self.status_client(status_port)
        rebound.sendall(b"GET /status HTTP/1.1\r\nHost: rebound.example:%d\r\n\r\n" % status_port)
        # Asks again and again and never reads the answers.
        unread = self.status_client(status_port)
        for _ in range(50):
            unread.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n")

        for number in range(20):
            self.relay_round_trip(fds, "line%d" % number)
        expected = {garbage: b"HTTP/1.1 400 Bad Request\r\n",
                    oversized: b"HTTP/1.1 431 Request Header Fields Too Large\r\n",
                    posted: b"HTTP/1.1 405 Method Not Allowed\r\n",
                    rebound: b"HTTP/1.1 421 Misdirected Request\r\n"}
        for client, status_line in expected.items():
            answer = self.read_to_close(client, 5)
            self.assertTrue(answer.startswith(status_line), answer[:200])
            self.assertNotIn(NICK.encode(), answer)
        # The silent client is closed after the request time limit; the relay went on meanwhile.
        self.assertEqual(self.read_to_close(silent, 10), b"")
        self.relay_round_trip(fds, "after")
        self.assertEqual(get(TERVAN_HOST, status_port, "/nothing-here")[0], 404)
        samples = peek.metrics()
        self.assertEqual(metric(samples, "tervan_chat_links", state="up"), 1)
        self.assertFalse(fds.closed.is_set())

    def test_slow_clients_in_every_place_leave_room_for_a_whole_request(self):
        status_port = free_port(TERVAN_HOST)
        peek = self.start_with_status(status_port)
        # More slow clients than places, each with half a request and never the rest.
        slow = [self.status_client(status_port) for _ in range(40)]
        for client in slow:
            client.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.")
        for _ in range(5):
            status, _, body = get(TERVAN_HOST, status_port, "/status", timeout=4)
            self.assertEqual(status, 200, "a bystander with a whole request was not served")
        self.assertEqual(peek.status()["connections"], [])

    def test_unread_request_bytes_never_cut_the_answer_short(self):
        status_port = free_port(TERVAN_HOST)
        peek = self.start_with_status(status_port)
        self.connect_nicknamed_game_servers(peek, 24)
        for _ in range(3):
            # A small receive window keeps most of the answer in Tervan's send queue; closing with the
            # extra bytes unread would reset the connection and throw that queue away.
            client = self.ask_with_a_small_window(status_port, b"x" * 100000)
            answer = self.read_to_close(client, 10)
            head, _, body = answer.partition(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
            self.assertGreater(length, client.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF),
                               "the answer must be larger than the receive window")
            self.assertEqual(len(body), length, "the answer was cut short")

    def test_clients_that_never_read_their_answers_leave_room_for_a_newcomer(self):
        status_port = free_port(TERVAN_HOST)
        peek = self.start_with_status(status_port)
        # An answer far larger than what a small receive window and the kernel's send buffer hold.
        self.connect_nicknamed_game_servers(peek, 300)
        for _ in range(40):  # more than there are places, each asking and never reading
            client = self.ask_with_a_small_window(status_port)
            # Its answer has begun (or it was turned away): it holds a place with an answer unread.
            readable, _, _ = select.select([client], [], [], 10)
            self.assertTrue(readable, "a status client got neither an answer nor a close")
        for _ in range(3):
            status, _, _ = get(TERVAN_HOST, status_port, "/metrics", timeout=4)
            self.assertEqual(status, 200, "a newcomer was kept out by clients that never read")

    def connect_nicknamed_game_servers(self, peek, count):
        """Game servers with nicknames of bytes above 127 (six characters each in the JSON), each within
        the length the status server shows whole: together they make a large answer."""
        nicks = ["\xe9" * 60 + "%03d" % number for number in range(count)]
        for nick in nicks:
            self.connect_game_server(NICK).send_lines(["NICK " + nick])
        peek.wait_for_connection(lambda c: c["nick"] == nicks[-1])

    def ask_with_a_small_window(self, port, after_request=b""):
        """A client with a 1 KiB receive window that has sent a request for /status (and more bytes)."""
        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(client.close)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        client.connect((TERVAN_HOST, port))
        client.sendall(b"GET /status HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (TERVAN_HOST.encode(), port) + after_request)
        return client

    def status_client(self, port):
        client = socket.create_connection((TERVAN_HOST, port), timeout=5)
        self.addCleanup(client.close)
        return client

    def read_to_close(self, client, timeout):
        """Everything the server sends until it closes; fails when it does not close within timeout."""
        client.settimeout(timeout)
        received = b""
        try:
            while True:
                data = client.recv(4096)
                if not data:
                    return received
                received += data
        except ConnectionResetError:
            return received
        except socket.timeout:
            self.fail("the status server kept a bad client open for %.0f s" % timeout)


class StatusOffTest(StatusTestCase):

    def test_status_port_0_opens_no_port(self):
        self.start_with_status(0)
        self.assertEqual(self.listening_ports(), {self.port})
        self.assertFalse(self.tervan.has(r"^Status page"))

    def test_a_reload_turns_the_page_on(self):
        self.start_with_status(0)
        # The settings are looked at every 60 s: turning the page on takes at most that long.
        status_port = free_port(TERVAN_HOST)
        time.sleep(1.1)  # a new modification time needs a later second
        self.write_config(status_port)
        self.tervan.wait_for(r"^Status page on http://%s:%d/$" % (re.escape(TERVAN_HOST), status_port), timeout=70)
        self.assertEqual(get(TERVAN_HOST, status_port, "/metrics")[0], 200)
        samples = StatusPeek(TERVAN_HOST, status_port).metrics()
        self.assertEqual(metric(samples, "tervan_settings_reloads_total"), 1)
        self.assertEqual(metric(samples, "tervan_settings_reload_failures_total"), 0)
        self.assertEqual(metric(samples, "tervan_settings_file_refused"), 0)

    def listening_ports(self):
        """The TCP ports that the tervan process listens on, from the kernel's socket tables."""
        if running_under_wine():
            self.skipTest("under Wine the sockets belong to Wine's processes; the port check needs a Linux program")
        inodes = set()
        fd_dir = "/proc/%d/fd" % self.tervan.pid()
        for name in os.listdir(fd_dir):
            match = re.match(r"socket:\[(\d+)\]", os.readlink(os.path.join(fd_dir, name)))
            if match:
                inodes.add(match.group(1))
        ports = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as handle:
                for line in handle.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                        ports.add(int(fields[1].rsplit(":", 1)[1], 16))
        return ports


if __name__ == "__main__":
    unittest.main()
