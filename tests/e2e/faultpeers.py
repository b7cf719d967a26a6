"""Misbehaving peers and checks for the fault scenarios: raw game servers that stop reading, reset or
half-close, a scripted server-list host, numbered line floods, and the process's open descriptors and
leak report."""

import os
import re
import socket
import struct
import threading
import time

from harness import CHAT_HOST, TERVAN_HOST, TervanProcess, TervanTestCase, config_text, login_lines

LEAK_FREE_TEXT = "No memory leaks found!"


class RawGameServer:
    """A game server on a plain socket without a reader thread, so that it can stop reading at will."""

    def __init__(self, port, nick, source=None):
        self.nick = nick
        self.serial = "22222222222222222222222"
        self.sock = socket.create_connection((TERVAN_HOST, port), timeout=5,
                                             source_address=(source, 0) if source else None)
        self.local_host, self.local_port = self.sock.getsockname()[:2]
        self.received = b""

    def send_raw(self, data):
        self.sock.settimeout(None)  # a flood may wait long for tervan to take it
        self.sock.sendall(data)

    def send_lines(self, lines):
        self.send_raw("".join(line + "\n" for line in lines).encode("latin-1"))

    def log_in(self):
        self.send_lines(login_lines(self.nick, self.serial))

    def read_for(self, seconds):
        """Collects what arrives within the time (or until the peer closes); returns the new bytes."""
        deadline = time.monotonic() + seconds
        start = len(self.received)
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                break
            self.sock.settimeout(min(remaining, 0.2))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            self.received += chunk
        return self.received[start:]

    def read_until(self, predicate, timeout):
        """Reads until predicate(all received bytes) holds; returns whether it did."""
        deadline = time.monotonic() + timeout
        while not predicate(self.received):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            self.sock.settimeout(min(remaining, 0.2))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return predicate(self.received)
            if not chunk:
                return predicate(self.received)
            self.received += chunk
        return True

    def lines(self):
        return self.received.decode("latin-1").split("\n")

    def is_closed_by_peer(self, timeout=2.0):
        """True when the other side has closed (an orderly end or a reset) within the time."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(0.2)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return True
            if not chunk:
                return True
            self.received += chunk
        return False

    def half_close(self):
        self.sock.shutdown(socket.SHUT_WR)

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class ScriptedListServer:
    """A server-list host on the chat address that runs `behaviour(sock)` for every client it takes."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((CHAT_HOST, 0))
        self.sock.listen(5)
        self.port = self.sock.getsockname()[1]
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def stopping(self):
        return self._stopping.is_set()

    def _serve(self):
        self.sock.settimeout(0.2)
        while not self._stopping.is_set():
            try:
                client, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            try:
                self.behaviour(client, self)
            except OSError:
                pass
            finally:
                client.close()

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=5)
        self.sock.close()


def unanswered_listener(host, port=0):
    """A listening socket whose accept queue is full, so that further connects hang: the system drops
    their attempts as it would for a host behind a silent firewall. Returns (listener, fillers, port)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(4):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        try:
            filler.connect((host, port))
        except BlockingIOError:
            pass
        fillers.append(filler)
    time.sleep(0.2)
    return listener, fillers, port


def numbered_lines(template, count, first=0):
    """Lines made from a template with one %d-style field for the line number."""
    return [template % number for number in range(first, first + count)]


def numbers_in(lines, pattern):
    """The numbers that lines matching the pattern (one group) carry, in arrival order."""
    regex = re.compile(pattern)
    found = []
    for line in lines:
        match = regex.fullmatch(line)
        if match:
            found.append(int(match.group(1)))
    return found


def open_descriptor_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def thread_count(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def leak_report(workdir):
    """The memory tracker's exit report (written when TERVAN_MEMLEAKS is set), or None."""
    path = os.path.join(workdir, "memleaks.log")
    if not os.path.exists(path):
        return None
    with open(path, encoding="latin-1") as report:
        return report.read()


class FaultTestCase(TervanTestCase):
    """Starts tervan with the memory tracker's exit report on; finish() ends it with Ctrl+C and checks
    that it ran on to the end, left with exit code 0 and leaked nothing."""

    def start_tervan(self, wait_ready=True, config=None, prefix=None, **options):
        """config: the text of Tervan.cfg (None writes the chat network's, False writes none)."""
        if config is None:
            config = config_text(self.wol.list_port, **options)
        if config is not False:
            mode = "wb" if isinstance(config, bytes) else "w"
            with open(os.path.join(self.workdir, "Tervan.cfg"), mode) as handle:
                handle.write(config)
        self.tervan = TervanProcess(self.workdir, extra_env={"TERVAN_MEMLEAKS": "1"}, prefix=prefix).start()
        self.addCleanup(self.tervan.stop)
        if wait_ready:
            self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=15)
        return self.tervan

    def finish(self, timeout=10.0):
        self.assertIsNone(self.tervan.process.poll(), "tervan ended on its own:\n" + self.output())
        self.assertEqual(self.tervan.interrupt(timeout=timeout), 0, self.output())
        report = leak_report(self.workdir)
        self.assertIsNotNone(report, "no memleaks.log")
        self.assertIn(LEAK_FREE_TEXT, report)

    def output(self):
        return "\n".join(self.tervan.lines)

    def raw_game_server(self, nick, port=None, source=None):
        """source: the local address to connect from (a loopback address of its own keeps the log's
        limit on repeated messages, ten a second from one address, out of a test's way)."""
        game = RawGameServer(port or self.port, nick, source)
        self.addCleanup(game.close)
        return game

    def chat_link(self, nick, timeout=5.0):
        """The chat server's link that logged in with the nick."""
        def find():
            return [link for link in self.wol.links if link.nick == nick and link.logged_in]
        found = self.wol.wait_for(find, timeout)
        self.assertTrue(found, "no chat link for %s; tervan output:\n%s" % (nick, self.output()))
        return found[-1]

    def linked_game_server(self, nick):
        """A raw game server that has logged in through tervan; returns it and its chat link, with the
        chat server's welcome already read."""
        game = self.raw_game_server(nick)
        game.log_in()
        link = self.chat_link(nick)
        self.assertTrue(game.read_until(lambda data: b" 379 " in data, 5), self.output())
        return game, link

    def assert_relays_both_ways(self, game, link, text, within=1.0):
        """One line from the game server reaches the chat server and one back, each within the time."""
        line = "GAMEOPT #%s :%s" % (game.nick, text)
        game.send_lines([line])
        self.assertTrue(self.wol.wait_for(lambda: line in link.lines, within),
                        "%s did not reach the chat server; output:\n%s" % (line, self.output()))
        echo = (":%s!u@h " % game.nick + line).encode("latin-1")
        link.send_lines(echo.decode("latin-1"))
        self.assertTrue(game.read_until(lambda data: echo in data, within),
                        "the echo did not reach %s; output:\n%s" % (game.nick, self.output()))
