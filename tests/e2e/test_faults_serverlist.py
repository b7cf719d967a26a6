"""Server-list faults: a host that drops the connect, answers slowly, never closes or sends garbage, and a
listed port that is already in use. Start-up must end in bounded time, open exactly the usable listed
ports, and leave a program that serves game servers."""

import os
import random
import socket
import threading
import time
import unittest

from faultpeers import FaultTestCase, ScriptedListServer, unanswered_listener
from harness import CHAT_HOST, TERVAN_HOST


def chat_line(port, sixth="'0,1:Tervan-local-chat'"):
    return ": 605 u :%s %s %s -8 36.1083 -115.0582\n" % (CHAT_HOST, port, sixth)


def read_request(sock):
    sock.settimeout(2)
    request = b""
    while b"QUIT\n" not in request:
        chunk = sock.recv(1500)
        if not chunk:
            break
        request += chunk


def refused(port):
    try:
        socket.create_connection((TERVAN_HOST, port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


class ServerListFaultTest(FaultTestCase):

    def start_with_list_host(self, behaviour, **options):
        server = ScriptedListServer(behaviour)
        self.addCleanup(server.stop)
        self.wol.list_port = server.port
        return self.start_tervan(wait_ready=False, **options)

    def test_host_that_drops_the_connect_is_given_up_after_10_seconds(self):
        listener, fillers, port = unanswered_listener(CHAT_HOST)
        self.addCleanup(listener.close)
        for filler in fillers:
            self.addCleanup(filler.close)
        self.wol.list_port = port
        started = time.monotonic()
        tervan = self.start_tervan(wait_ready=False)
        tervan.wait_for(r"^Unable to connect to %s; Error: 10060$" % CHAT_HOST, timeout=15)
        self.assertLess(time.monotonic() - started, 13)
        self.assertFalse(tervan.has(r"^Ready to accept"))
        self.finish()

    def test_slow_reply_is_read_to_its_end(self):
        def slowly(sock, _server):
            read_request(sock)
            for line in [": 610 u 1\n", chat_line(self.port), ": 607\n"]:
                sock.sendall(line.encode())
                time.sleep(1.0)
        tervan = self.start_with_list_host(slowly)
        tervan.wait_for(r"^WOL servers list received\.$", timeout=8)
        tervan.wait_for(r"^Ready to accept FDS connections\.$")
        game, link = self.linked_game_server("AfterSlowList")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_host_that_never_ends_its_reply_holds_start_up_5_seconds(self):
        def without_end(sock, server):
            read_request(sock)
            sock.sendall((": 610 u 1\n" + chat_line(self.port)).encode())
            while not server.stopping():
                time.sleep(0.1)
        started = time.monotonic()
        tervan = self.start_with_list_host(without_end)
        tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=10)
        self.assertLess(time.monotonic() - started, 8)
        self.assertGreater(time.monotonic() - started, 4.5)
        self.assertFalse(tervan.has(r"^WOL servers list received"))
        game, link = self.linked_game_server("AfterOpenList")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_garbage_opens_only_the_valid_ports(self):
        noise = random.Random(7).randbytes(3000).replace(b"\n", b" ")
        reply = (noise + b"\n" + chat_line(99999).encode() + chat_line(-5).encode() + b"\x00" +
                 chat_line("4abc", "'x'").encode() + b"\x00\xff\xfe\x01\n" + b": 605\n" +
                 chat_line(self.port).encode() + b": 607\n")

        def garbage(sock, _server):
            read_request(sock)
            sock.sendall(reply)
        tervan = self.start_with_list_host(garbage)
        tervan.wait_for(r"^WOL servers list received\.$")
        tervan.wait_for(r"^Ready to accept FDS connections\.$")
        tervan.wait_for(r"^Error: Unable to bind to port 99999; Error: 10022$")
        tervan.wait_for(r"^Error: Unable to bind to port -5; Error: 10022$")
        self.assertTrue(refused(99999 - 65536), "a port number past 65535 wrapped around")
        game, link = self.linked_game_server("AfterGarbage")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_listed_port_already_in_use_is_logged_and_the_others_open(self):
        busy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(busy.close)
        busy.bind((TERVAN_HOST, 0))
        busy.listen(1)
        busy_port = busy.getsockname()[1]

        def two_ports(sock, _server):
            read_request(sock)
            sock.sendall((chat_line(busy_port) + chat_line(self.port) + ": 607\n").encode())
        tervan = self.start_with_list_host(two_ports)
        tervan.wait_for(r"^Error: Unable to bind to port %d; Error: 10048$" % busy_port)
        tervan.wait_for(r"^Ready to accept FDS connections\.$")
        game, link = self.linked_game_server("OnTheFreePort")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_end_line_with_a_server_prefix_ends_the_wait(self):
        def named_end(sock, server):
            read_request(sock)
            sock.sendall((": 610 u 1\n" + chat_line(self.port) + ":vm 607 u :list ends\r\n").encode())
            while not server.stopping():
                time.sleep(0.1)
        tervan = self.start_with_list_host(named_end)
        tervan.wait_for(r"^WOL servers list received\.$", timeout=3)
        tervan.wait_for(r"^Ready to accept FDS connections\.$")
        game, link = self.linked_game_server("AfterNamedEnd")
        self.assert_relays_both_ways(game, link, "hello")
        self.finish()

    def test_ctrl_c_ends_a_hanging_connect_at_once(self):
        listener, fillers, port = unanswered_listener(CHAT_HOST)
        self.addCleanup(listener.close)
        for filler in fillers:
            self.addCleanup(filler.close)
        self.wol.list_port = port
        tervan = self.start_tervan(wait_ready=False)
        tervan.wait_for(r"^Tervan v")
        # The connect waits up to 10 s on its own; a quit must not wait for it.
        self.finish(timeout=3)
        self.assertFalse(tervan.has(r"^Unable to connect|^Ready to accept"), self.output())

    def test_ctrl_c_ends_the_wait_for_a_reply_at_once(self):
        asked = threading.Event()

        def silent(sock, server):
            read_request(sock)
            asked.set()
            while not server.stopping():
                time.sleep(0.1)
        tervan = self.start_with_list_host(silent)
        self.assertTrue(asked.wait(5), self.output())
        # The reply wait runs 5 s on its own; a quit must not wait for it.
        self.finish(timeout=3)
        self.assertFalse(tervan.has(r"^Ready to accept"), self.output())


if __name__ == "__main__":
    unittest.main()
