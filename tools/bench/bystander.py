#!/usr/bin/env python3
"""One game server in a process of its own that times its round trip again and again: what a bystander
sees of the relay while a crowd comes or goes, or while the relay reloads its settings.

    python3 tools/bench/bystander.py --host 127.0.0.1 --port 4000 --interval 0.01

It logs in (the login block of tools/fakefds.py), prints "ready" once the 379 welcome has come, then
keeps one load line in flight: it sends the next one `interval` seconds after the last was sent or as
soon as its answer came, whichever is later. Commands on its standard input, one a line, each answered
with one line on its standard output:

    start   forgets the round trips so far                       -> "started"
    report  the round trips since "start" (a line still unanswered counts with its wait so far), ms
            -> "report <count> <worst> <median> <p99> <seconds from start to the worst one's send>"

It ends when its standard input closes. Its own process keeps it apart from the load generator, whose
loop would otherwise delay it.
"""

import argparse
import os
import selectors
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))

from fakefds import login_lines  # noqa: E402  (tools/ is added to the path above)
from gameservers import LOAD_ANSWER_BYTES, LOAD_ANSWER_PREFIX, WELCOME_PREFIX, load_line  # noqa: E402

BYSTANDER_INDEX = 999999  # its number in the load lines, apart from any fleet's


class Bystander:
    def __init__(self, host, port, interval):
        self.interval = interval
        self.sock = socket.create_connection((host, port), timeout=30)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""
        self.sequence = 0
        self.sent_at = None  # the line in flight
        self.samples = []  # (sent at, round trip)
        self.started = time.perf_counter()

    def login(self, timeout):
        nick = "Bystander%d" % BYSTANDER_INDEX
        self.sock.sendall("".join(line + "\n" for line in login_lines(nick, "2" * 23)).encode("latin-1"))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(line.startswith(WELCOME_PREFIX) for line in self._lines(self.sock.recv(65536))):
                self.sock.setblocking(False)
                return True
        return False

    def _lines(self, data):
        if not data:
            raise RuntimeError("the bystander lost its connection")
        text = self.pending + data
        cut = text.rfind(b"\n")
        if cut < 0:
            self.pending = text
            return []
        self.pending = text[cut + 1:]
        return [line.rstrip(b"\r") for line in text[:cut].split(b"\n")]

    def _send(self):
        self.sequence += 1
        self.sent_at = time.perf_counter()
        self.sock.sendall(load_line(BYSTANDER_INDEX, self.sequence))

    def _read(self):
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        now = time.perf_counter()
        for line in self._lines(data):
            if (line.startswith(LOAD_ANSWER_PREFIX) and len(line) == LOAD_ANSWER_BYTES
                    and self.sent_at is not None and line.split(b" ")[5] == b"%d" % self.sequence):
                self.samples.append((self.sent_at, now - self.sent_at))
                self.sent_at = None

    def _report(self):
        samples = list(self.samples)
        if self.sent_at is not None:
            samples.append((self.sent_at, time.perf_counter() - self.sent_at))
        if not samples:
            return "report 0 - - - -"
        trips = sorted(trip for _, trip in samples)
        worst_at, worst = max(samples, key=lambda sample: sample[1])
        return "report %d %.3f %.3f %.3f %.3f" % (len(trips), 1000.0 * worst, 1000.0 * trips[len(trips) // 2],
                                                  1000.0 * trips[min(len(trips) - 1, int(0.99 * len(trips)))],
                                                  worst_at - self.started)

    def serve(self):
        selector = selectors.DefaultSelector()
        selector.register(self.sock, selectors.EVENT_READ, "socket")
        selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")
        commands = b""
        last_send = 0.0
        while True:
            now = time.perf_counter()
            if self.sent_at is None and now - last_send >= self.interval:
                last_send = now
                self._send()
            timeout = None if self.sent_at is not None else max(0.0, last_send + self.interval - now)
            for key, _ in selector.select(timeout=timeout if timeout is not None else 1.0):
                if key.data == "socket":
                    self._read()
                    continue
                data = os.read(key.fd, 4096)
                if not data:
                    return
                commands += data
                while b"\n" in commands:
                    command, commands = commands.split(b"\n", 1)
                    if command.strip() == b"start":
                        self.samples = []
                        self.started = time.perf_counter()
                        reply = "started"
                    elif command.strip() == b"report":
                        reply = self._report()
                    else:
                        reply = "unknown command"
                    sys.stdout.write(reply + "\n")
                    sys.stdout.flush()


def main(argv=None):
    parser = argparse.ArgumentParser(description="A game server that times its round trip again and again.")
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--interval", type=float, default=0.01, help="seconds between sends at the least")
    parser.add_argument("--login-timeout", type=float, default=60.0)
    options = parser.parse_args(argv)
    bystander = Bystander(options.host, options.port, options.interval)
    if not bystander.login(options.login_timeout):
        print("no welcome", flush=True)
        return 1
    print("ready", flush=True)
    bystander.serve()
    return 0


if __name__ == "__main__":
    sys.exit(main())
