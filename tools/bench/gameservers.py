"""Many scripted game servers in one selectors loop: they log in, then offer timed load and count answers.

Each game server logs in with the login block of tools/fakefds.py and is ready once the chat server's
379 welcome has come back. The load lines are "GETINFO <server> <sequence> xxx...", always LINE_BYTES
long with the line feed; the answer-at-once chat server (echowol.py) returns each as
":s 999 u :<line>", which a relay passes in both directions unchanged.
"""

import os
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from fakefds import login_lines  # noqa: E402  (tools/ is added to the path above)

LINE_BYTES = 64
ANSWER_PREFIX = b":s 999 u :"
LOAD_PREFIX = b"GETINFO "
LOAD_ANSWER_PREFIX = ANSWER_PREFIX + LOAD_PREFIX
LOAD_ANSWER_BYTES = len(ANSWER_PREFIX) + LINE_BYTES - 1  # without the line feed
WELCOME_PREFIX = b": 379 "
# The game-channel traffic of echowol.py's mix: other users' lines and the chat server's numbered lines.
MIX_PREFIXES = (b":Pawn", b":irc ")
DROPPED_COMMANDS = (b"PRIVMSG", b"NOTICE")  # a relay for game servers must not pass these on
READ_SIZE = 65536  # below the allocator's mmap threshold: a larger buffer costs a map per read
STALL_SECONDS = 2.0  # outstanding lines without any answer for this long count as lost


def load_line(server, sequence):
    return (LOAD_PREFIX + b"%d %d " % (server, sequence)).ljust(LINE_BYTES - 1, b"x") + b"\n"


def _sent_sequence(server, answer):
    """The sequence number of an intact answer to one of this game server's load lines, else None."""
    words = answer.split(b" ", 6)
    try:
        sequence = int(words[5])
    except (IndexError, ValueError):
        return None
    if answer[len(ANSWER_PREFIX):] + b"\n" != load_line(server.index, sequence):
        return None
    return sequence


class GameServer:
    __slots__ = ("index", "nick", "sock", "pending", "welcomed", "sent_at", "outstanding", "unsent",
                 "last_progress")

    def __init__(self, index):
        self.index = index
        self.nick = "Bench%d" % index
        self.sock = None
        self.pending = b""
        self.welcomed = False
        self.sent_at = {}
        self.outstanding = 0
        self.unsent = b""
        self.last_progress = 0.0


class Tally:
    """What came back during a run."""

    def __init__(self):
        self.answers = 0  # intact answers to load lines
        self.broken = 0  # lines that are neither an intact answer nor an answer to a login line
        self.unknown = 0  # intact answers whose sequence number was not waiting (late or repeated)
        self.chat_lines = 0  # lines of the game-channel mix that came through
        self.rounds = 0  # mix rounds that came through (each has one 372 line)
        self.leaked = 0  # mix lines that should have been dropped on the way

    def as_dict(self):
        return {"answers": self.answers, "broken": self.broken, "unknown": self.unknown}


class Fleet:
    """Game servers connected to one address (a relay or the chat server itself)."""

    def __init__(self, host, port):
        self.host = host
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.servers = []

    # ----- connecting and logging in -----

    def connect(self, count, timeout, at_once=None):
        """Connects `count` more game servers and waits until every one has its welcome. With `at_once`, at
        most that many are connecting or waiting for their welcome at any time (the others start as those
        finish), so that a large fleet does not overrun the relay's listen queue.
        Returns the seconds it took; raises RuntimeError when some are not logged in in time."""
        started = time.perf_counter()
        deadline = started + timeout
        fresh = [GameServer(len(self.servers) + i) for i in range(count)]
        self.servers.extend(fresh)
        at_once = at_once or count
        unstarted = iter(fresh)
        started_count = 0
        connecting, waiting = {}, set()
        tally = Tally()
        while (started_count < count or connecting or waiting) and time.perf_counter() < deadline:
            while started_count < count and len(connecting) + len(waiting) < at_once:
                server = next(unstarted)
                self._start_connect(server)
                connecting[server.sock] = server
                started_count += 1
            for key, _ in self.selector.select(timeout=0.2):
                server = key.data
                if server.sock not in connecting:
                    self._read(server, tally)  # connected earlier: its answers come in already
                    continue
                self._send_login(server)
                del connecting[server.sock]
                waiting.add(server)
            waiting = set(server for server in waiting if not server.welcomed)
        if started_count < count or connecting:
            raise RuntimeError("%d of %d game servers not connected within %.0f s"
                               % (count - started_count + len(connecting), count, timeout))
        if waiting:
            raise RuntimeError("%d of %d game servers got no welcome within %.0f s" % (len(waiting), count, timeout))
        # The answers to the login lines after the welcome come in right behind it.
        self._pump(0.3, tally)
        return time.perf_counter() - started

    def _start_connect(self, server):
        server.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.sock.setblocking(False)
        server.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server.sock.connect_ex((self.host, self.port))
        self.selector.register(server.sock, selectors.EVENT_WRITE, server)

    def _send_login(self, server):
        """Once the connect has finished: the login block, then wait for what comes back."""
        error = server.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if error:
            raise RuntimeError("game server %d could not connect to %s:%d: %s"
                               % (server.index, self.host, self.port, os.strerror(error)))
        self.selector.modify(server.sock, selectors.EVENT_READ, server)
        login = "".join(line + "\n" for line in login_lines(server.nick, "1" * 23)).encode("latin-1")
        server.sock.sendall(login)

    def close(self):
        for server in self.servers:
            if server.sock is None:
                continue  # never started (a failed connect)
            try:
                self.selector.unregister(server.sock)
            except (KeyError, ValueError):
                pass
            server.sock.close()
        self.servers = []
        self.selector.close()

    # ----- reading -----

    def pump(self, timeout, tally):
        """Reads what has come (answers are only sorted): keeps a logged-in fleet draining while it waits."""
        self._pump(timeout, tally)

    def _pump(self, timeout, tally, on_answer=None):
        """One select and the reads it allows; on_answer(server, line, received_at) for intact answers."""
        for key, _ in self.selector.select(timeout=timeout):
            self._read(key.data, tally, on_answer)

    def _read(self, server, tally, on_answer=None):
        try:
            data = server.sock.recv(READ_SIZE)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        received_at = time.perf_counter()
        if not data:
            raise RuntimeError("game server %d lost its connection" % server.index)
        text = server.pending + data
        cut = text.rfind(b"\n")
        if cut < 0:
            server.pending = text
            return
        server.pending = text[cut + 1:]
        for line in text[:cut].split(b"\n"):
            self._sort_line(server, line.rstrip(b"\r"), received_at, tally, on_answer)

    @staticmethod
    def _sort_line(server, line, received_at, tally, on_answer):
        if line.startswith(LOAD_ANSWER_PREFIX):
            if len(line) != LOAD_ANSWER_BYTES:
                tally.broken += 1
            elif on_answer is not None:
                on_answer(server, line, received_at)
        elif line.startswith(WELCOME_PREFIX):
            server.welcomed = True
        elif line.startswith(MIX_PREFIXES):
            tally.chat_lines += 1
            command = line.split(b" ", 2)[1]
            if command in DROPPED_COMMANDS:
                tally.leaked += 1
            elif command == b"372":
                tally.rounds += 1
        elif line and not line.startswith(ANSWER_PREFIX) and not line.startswith(b": "):
            tally.broken += 1

    # ----- paced load: round-trip times -----

    def send_each(self, text):
        """One line from every game server; "%(nick)s" in it stands for the game server's nickname."""
        for server in self.servers:
            server.sock.sendall((text % {"nick": server.nick}).encode("latin-1") + b"\n")

    def run_paced(self, rate_per_server, warmup, duration, on_window=None, stall_seconds=STALL_SECONDS, tally=None):
        """Every game server sends one line every 1/rate_per_server seconds, spread evenly over the
        fleet, each in its own send. Lines sent during the measured window are timed to their answer.
        on_window(event) is called with "start" and "end" around the measured window. A line still
        unanswered stall_seconds after the window counts as lost."""
        count = len(self.servers)
        total_rate = rate_per_server * count
        tally = tally or Tally()
        samples = []
        started = time.perf_counter() + 0.01
        window_start = started + warmup
        window_end = window_start + duration
        state = {"sent": 0, "in_window": False, "late": 0.0}

        def on_answer(server, line, received_at):
            sequence = _sent_sequence(server, line)
            if sequence is None:
                tally.broken += 1  # the right length, but not a line that this game server sent
                return
            sent_at = server.sent_at.pop(sequence, None)
            if sent_at is None:
                tally.unknown += 1
                return
            tally.answers += 1
            if window_start <= sent_at < window_end:
                samples.append(received_at - sent_at)

        while True:
            now = time.perf_counter()
            if not state["in_window"] and now >= window_start:
                state["in_window"] = True
                if on_window:
                    on_window("start")
            if now < window_end:
                self._send_due(started, total_rate, now, state)
                next_due = started + state["sent"] / total_rate
                timeout = min(max(next_due - time.perf_counter(), 0.0), 0.05)
            else:
                if state["in_window"] is True:
                    state["in_window"] = "ended"
                    if on_window:
                        on_window("end")
                waiting = sum(len(server.sent_at) for server in self.servers)
                if waiting == 0 or now > window_end + stall_seconds:
                    break
                timeout = 0.05
            self._pump(timeout, tally, on_answer)
        lost = sum(len(server.sent_at) for server in self.servers)
        timed = sum(1 for server in self.servers for sent_at in server.sent_at.values()
                    if window_start <= sent_at < window_end) + len(samples)
        for server in self.servers:
            server.sent_at.clear()
        result = tally.as_dict()
        result.update({"sent": state["sent"], "timed": timed, "lost": lost, "samples": samples,
                       "latest_send_ms": 1000.0 * state["late"],
                       "servers": count, "rate_per_server": rate_per_server, "seconds": duration})
        return result

    def _send_due(self, started, total_rate, now, state):
        due = int((now - started) * total_rate) + 1
        count = len(self.servers)
        while state["sent"] < due:
            sequence = state["sent"]
            server = self.servers[sequence % count]
            line = load_line(server.index, sequence)
            sent_at = time.perf_counter()
            # How far this process itself is behind its schedule: a check on the load, not on the relay.
            state["late"] = max(state["late"], sent_at - (started + sequence / total_rate))
            server.sent_at[sequence] = sent_at
            try:
                server.sock.send(line)
            except (BlockingIOError, InterruptedError):
                del server.sent_at[sequence]  # a full socket buffer would be a finding of its own
                raise RuntimeError("game server %d could not send: its socket is full" % server.index)
            state["sent"] += 1

    # ----- saturating load: throughput -----

    def run_saturated(self, window, chunk, warmup, duration, on_window=None):
        """Every game server keeps up to `window` lines unanswered, sending `chunk` lines per send as
        room frees up. Counts the intact answers that arrive during the measured window."""
        tally = Tally()
        block = {server.index: load_line(server.index, 0) * chunk for server in self.servers}
        counted = {"answers": 0, "active": False}
        now = time.perf_counter()
        for server in self.servers:
            server.outstanding = 0
            server.unsent = b""
            server.last_progress = now
        lost = 0

        def on_answer(server, _line, received_at):
            server.outstanding -= 1
            server.last_progress = received_at
            tally.answers += 1
            if counted["active"]:
                counted["answers"] += 1

        started = time.perf_counter()
        window_start = started + warmup
        window_end = window_start + duration
        phase = "warmup"
        while True:
            now = time.perf_counter()
            if phase == "warmup" and now >= window_start:
                phase, counted["active"] = "window", True
                if on_window:
                    on_window("start")
            elif phase == "window" and now >= window_end:
                counted["active"] = False
                if on_window:
                    on_window("end")
                break
            for server in self.servers:
                self._refill(server, window, chunk, block[server.index], now)
                if server.outstanding > 0 and now - server.last_progress > STALL_SECONDS:
                    lost += server.outstanding
                    server.outstanding = 0
                    server.last_progress = now
            self._pump(0.01, tally, on_answer)
        # Let the lines in flight come back so the next run starts clean.
        drain_end = time.perf_counter() + STALL_SECONDS
        while any(server.outstanding > 0 for server in self.servers) and time.perf_counter() < drain_end:
            self._pump(0.05, tally, on_answer)
        lost += sum(max(server.outstanding, 0) for server in self.servers)
        result = tally.as_dict()
        result.update({"window_answers": counted["answers"], "lost": lost, "servers": len(self.servers),
                       "window": window, "chunk": chunk, "seconds": duration,
                       "lines_per_second": counted["answers"] / duration})
        return result

    @staticmethod
    def _refill(server, window, chunk, block, now):
        if server.unsent:
            try:
                sent = server.sock.send(server.unsent)
            except (BlockingIOError, InterruptedError):
                return
            server.unsent = server.unsent[sent:]
            if server.unsent:
                return
        while server.outstanding + chunk <= window:
            if server.outstanding == 0:
                server.last_progress = now
            server.outstanding += chunk
            try:
                sent = server.sock.send(block)
            except (BlockingIOError, InterruptedError):
                sent = 0
            if sent < len(block):
                server.unsent = block[sent:]
                return
