"""Game servers in one selectors loop against a chat server that echoes every byte (rawecho.py), through a
relay or directly: each logs in, then its load lines come back exactly as sent and are matched by sequence
number.

The load lines are gameservers.load_line()'s ("GETINFO <connection> <sequence> xxx...", LINE_BYTES long
with the line feed). The echoes of the login lines come back too: the last one's says that the login went
through (a relay may hold what follows the login until its own chat link is up), and the first load line,
the probe, goes only then.
"""

import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from fakefds import login_lines  # noqa: E402  (tools/ is added to the path above)
from gameservers import LOAD_PREFIX, READ_SIZE, load_line  # noqa: E402

STALL_SECONDS = 2.0  # lines still unanswered this long after the last answer count as lost
PROBE_SEQUENCE = 0  # sent once the login's echo came: its echo says that the connection is through
LOGIN_END = b"SETOPT "  # the login block's last line


class Connection:
    __slots__ = ("index", "sock", "pending", "sent_at", "logged_in", "ready", "next_sequence")

    def __init__(self, index):
        self.index = index
        self.sock = None
        self.pending = b""
        self.sent_at = {}  # sequence -> when it was sent (perf_counter), while unanswered
        self.logged_in = False  # the echo of the login block's last line came
        self.ready = False  # the echo of the probe came
        self.next_sequence = PROBE_SEQUENCE + 1


class Outcome:
    """What came back during a run: round trips of the timed lines, and the lines that went wrong."""

    def __init__(self):
        self.samples = []
        self.answers = 0
        self.broken = 0  # a load line that came back changed
        self.unknown = 0  # an intact echo whose sequence number was not waiting (late or repeated)

    def as_dict(self, sent, timed, lost, latest_send=0.0):
        return {"samples": self.samples, "sent": sent, "timed": timed, "lost": lost, "answers": self.answers,
                "broken": self.broken, "unknown": self.unknown, "latest_send_ms": 1000.0 * latest_send}


class RawFleet:
    """Connections to one address (a relay or the raw echo chat server itself)."""

    def __init__(self, host, port):
        self.host, self.port = host, port
        self.selector = selectors.DefaultSelector()
        self.connections = []

    # ----- connecting and logging in -----

    def connect(self, count, timeout, at_once=1000):
        """Connects `count` game servers, at most `at_once` of them unfinished at a time, each sending its
        login block and then a probe line; returns the seconds until every probe came back. Raises RuntimeError
        when some are not through in time."""
        started = time.perf_counter()
        deadline = started + timeout
        fresh = [Connection(len(self.connections) + i) for i in range(count)]
        self.connections.extend(fresh)
        unstarted = list(reversed(fresh))
        unfinished = set()
        outcome = Outcome()
        while (unstarted or unfinished) and time.perf_counter() < deadline:
            while unstarted and len(unfinished) < at_once:
                connection = unstarted.pop()
                self._start_connect(connection)
                unfinished.add(connection)
            for key, mask in self.selector.select(timeout=0.2):
                connection = key.data
                if mask & selectors.EVENT_WRITE:
                    self._send_login(connection)
                else:
                    self._read(connection, outcome)
                if connection.ready:
                    unfinished.discard(connection)
        if unstarted or unfinished:
            raise RuntimeError("%d of %d game servers not through within %.0f s"
                               % (len(unstarted) + len(unfinished), count, timeout))
        return time.perf_counter() - started

    def _start_connect(self, connection):
        connection.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.sock.setblocking(False)
        connection.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        connection.sock.connect_ex((self.host, self.port))
        self.selector.register(connection.sock, selectors.EVENT_WRITE, connection)

    def _send_login(self, connection):
        error = connection.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if error:
            raise RuntimeError("game server %d could not connect to %s:%d: %s"
                               % (connection.index, self.host, self.port, os.strerror(error)))
        self.selector.modify(connection.sock, selectors.EVENT_READ, connection)
        nick = "Raw%d" % connection.index
        login = "".join(line + "\n" for line in login_lines(nick, "1" * 23)).encode("latin-1")
        connection.sock.sendall(login)

    def close(self):
        for connection in self.connections:
            if connection.sock is None:
                continue
            try:
                self.selector.unregister(connection.sock)
            except (KeyError, ValueError):
                pass
            connection.sock.close()
        self.connections = []
        self.selector.close()

    # ----- reading -----

    def _pump(self, timeout, outcome, timed_from=None):
        for key, _ in self.selector.select(timeout=timeout):
            self._read(key.data, outcome, timed_from)

    def _read(self, connection, outcome, timed_from=None):
        """Reads what has come; the round trip of each echoed load line sent at or after timed_from (a
        perf_counter reading) is kept."""
        try:
            data = connection.sock.recv(READ_SIZE)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        received_at = time.perf_counter()
        if not data:
            raise RuntimeError("game server %d lost its connection" % connection.index)
        text = connection.pending + data
        cut = text.rfind(b"\n")
        connection.pending = text[cut + 1:]
        if cut < 0:
            return
        for line in text[:cut + 1].splitlines(keepends=True):
            if line.startswith(LOAD_PREFIX):
                self._match(connection, line, received_at, outcome, timed_from)
            elif line.startswith(LOGIN_END) and not connection.logged_in:
                connection.logged_in = True
                connection.sent_at[PROBE_SEQUENCE] = received_at
                connection.sock.sendall(load_line(connection.index, PROBE_SEQUENCE))

    @staticmethod
    def _match(connection, line, received_at, outcome, timed_from):
        words = line.split(b" ", 3)
        try:
            sequence = int(words[2])
        except (IndexError, ValueError):
            outcome.broken += 1
            return
        if line != load_line(connection.index, sequence):
            outcome.broken += 1
            return
        sent_at = connection.sent_at.pop(sequence, None)
        if sent_at is None:
            outcome.unknown += 1
            return
        if sequence == PROBE_SEQUENCE:
            connection.ready = True
            return
        outcome.answers += 1
        if timed_from is not None and sent_at >= timed_from:
            outcome.samples.append(received_at - sent_at)

    def _send(self, connection, now):
        sequence = connection.next_sequence
        connection.next_sequence += 1
        connection.sent_at[sequence] = now
        connection.sock.sendall(load_line(connection.index, sequence))

    # ----- paced load -----

    def run_paced(self, rate_per_connection, warmup, duration, stall_seconds=STALL_SECONDS):
        """Each connection sends `rate_per_connection` lines a second, the sends spread evenly over the fleet
        (one connection after the other); the lines sent after `warmup` seconds, for `duration` seconds, are
        timed to their echo. Returns Outcome.as_dict()."""
        outcome = Outcome()
        count = len(self.connections)
        interval = 1.0 / (rate_per_connection * count)
        started = time.perf_counter()
        timed_from, ends = started + warmup, started + warmup + duration
        sent = timed = 0
        latest_send = 0.0  # how far behind its schedule a send went at most (this process short of CPU)
        while True:
            now = time.perf_counter()
            while started + sent * interval <= now and now < ends:
                latest_send = max(latest_send, now - (started + sent * interval))
                self._send(self.connections[sent % count], now)
                timed += now >= timed_from
                sent += 1
            if now >= ends:
                break
            self._pump(max(0.0, min(started + sent * interval, ends) - time.perf_counter()), outcome, timed_from)
        lost = self._drain(outcome, timed_from, stall_seconds)
        return outcome.as_dict(sent, timed, lost, latest_send)

    def _drain(self, outcome, timed_from, stall_seconds):
        """Reads the answers still due until none is left or none came for stall_seconds; returns the
        timed lines left unanswered."""
        last_answer = time.perf_counter()
        while time.perf_counter() - last_answer < stall_seconds:
            if not any(connection.sent_at for connection in self.connections):
                break
            before = outcome.answers
            self._pump(0.1, outcome, timed_from)
            if outcome.answers != before:
                last_answer = time.perf_counter()
        return sum(1 for connection in self.connections
                   for sent_at in connection.sent_at.values() if sent_at >= timed_from)

    # ----- one line at a time -----

    def run_lockstep(self, warmup_trips, timed_trips, stall_seconds=STALL_SECONDS):
        """The first connection sends one line, waits for its echo, then sends the next: `warmup_trips`
        round trips, then `timed_trips` timed ones. Returns Outcome.as_dict()."""
        connection = self.connections[0]
        outcome = Outcome()
        timed_from = None
        for trip in range(warmup_trips + timed_trips):
            if trip == warmup_trips:
                timed_from = time.perf_counter()
            answers = outcome.answers
            self._send(connection, time.perf_counter())
            waited_from = time.perf_counter()
            while outcome.answers == answers:
                if time.perf_counter() - waited_from > stall_seconds:
                    raise RuntimeError("no echo of round trip %d within %.0f s" % (trip, stall_seconds))
                self._pump(stall_seconds, outcome, timed_from)
        return outcome.as_dict(warmup_trips + timed_trips, timed_trips, 0)
