#!/usr/bin/env python3
"""Scripted game server for Tervan: logs in, hosts a game, starts it and prints what it receives.

    python3 tools/fakefds.py --host 127.0.0.1 --port 4000 --nick DemoHost

With --time-on-usr1 the Nth SIGUSR1 makes it send "TIME probeN", which the bundled chat server answers
with ": 391 u probeN :...", so a script can see a line go each way.

It stays connected until it is killed (Ctrl+C) or Tervan closes the connection.
"""

import argparse
import signal
import socket
import sys
import threading
import time

WELCOME_CODES = ("376", "379")


def login_lines(nick, serial):
    """The login block that a game server sends when it connects to the chat network."""
    return [
        "CVERS 11 3072",
        "PASS supersecret",
        "NICK %s" % nick,
        "apgar abcdefgh 0",
        "SERIAL %s" % serial,
        "USER UserName HostName chat.example.net :RealName",
        "verchk 32512 720916",
        "SETOPT 17,33",
    ]


def topic_line(nick, map_file="harbor_01.map"):
    """A channel topic whose fourth word holds length-prefixed fields: a 3-character field, the map's
    file name, then the 17-character ping piece that Tervan's FakePing setting blanks."""
    fields = chr(32 + 3) + "g1P" + chr(32 + len(map_file)) + map_file
    return "TOPIC #%s :0 %s P0123456789abcdef" % (nick, fields)


def hosting_lines(nick, map_file="harbor_01.map"):
    return ["USERIP", "JOINGAME #%s 2 8 12 3 1 0 0" % nick, topic_line(nick, map_file)]


class FakeFds:
    """A game server's side of one connection to Tervan."""

    def __init__(self, host, port, nick, serial="11111111111111111111111", out=None):
        self.host = host
        self.port = port
        self.nick = nick
        self.serial = serial
        self.out = out if out is not None else sys.stdout
        self.sock = None
        self.lines = []
        self.closed = threading.Event()
        self._changed = threading.Condition()
        self._reader = None

    def connect(self, timeout=5.0):
        self.sock = socket.create_connection((self.host, self.port), timeout=timeout)
        self.sock.settimeout(None)
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        return self

    def send_lines(self, lines):
        """Sends the lines in one block, each ended with a line feed."""
        for line in lines:
            self.say("fakefds: -> %s" % line)
        self.sock.sendall("".join(line + "\n" for line in lines).encode("latin-1"))

    def wait_for_line(self, predicate, timeout):
        """Waits for a received line that satisfies predicate; returns it or None."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.closed.is_set():
                    return None
                self._changed.wait(remaining)

    def close(self):
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()
        if self._reader is not None:
            self._reader.join(timeout=2)

    def say(self, text):
        # One write per line, so lines of other processes on the same console never split it.
        self.out.write(text + "\n")
        self.out.flush()

    def _read_loop(self):
        pending = b""
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                break
            if not chunk:
                break
            pending += chunk
            while b"\n" in pending:
                raw, pending = pending.split(b"\n", 1)
                self._received(raw.decode("latin-1").rstrip("\r"))
        if pending:
            self._received(pending.decode("latin-1"))
        self.closed.set()
        with self._changed:
            self._changed.notify_all()

    def _received(self, line):
        self.say("fakefds: <- %s" % line)
        with self._changed:
            self.lines.append(line)
            self._changed.notify_all()


def is_welcome(line):
    words = line.split(" ")
    return len(words) > 1 and words[1] in WELCOME_CODES


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Scripted game server that hosts one game through Tervan.")
    parser.add_argument("--host", default="127.0.0.1", help="Tervan's address")
    parser.add_argument("--port", type=int, default=4000, help="Tervan's listening port")
    parser.add_argument("--nick", default="DemoHost", help="nickname of the game server")
    parser.add_argument("--serial", default="11111111111111111111111", help="serial number")
    parser.add_argument("--startg-delay", type=float, default=3.0, metavar="SECONDS",
                        help="seconds between hosting the game and starting it")
    parser.add_argument("--map", default="harbor_01.map", help="file name of the hosted game's map")
    parser.add_argument("--time-on-usr1", action="store_true",
                        help="send TIME probeN (which the chat server answers) at the Nth SIGUSR1, after the game start")
    return parser.parse_args(argv)


def main(argv=None):
    options = parse_arguments(argv)
    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    time_requested = threading.Event()
    if options.time_on_usr1:
        signal.signal(signal.SIGUSR1, lambda *_: time_requested.set())
    fds = FakeFds(options.host, options.port, options.nick, options.serial)
    try:
        fds.connect()
    except OSError as error:
        print("fakefds: cannot connect to %s:%d: %s" % (options.host, options.port, error), file=sys.stderr)
        return 1
    try:
        fds.send_lines(login_lines(options.nick, options.serial))
        if fds.wait_for_line(is_welcome, timeout=15.0) is None:
            fds.say("fakefds: no welcome from the chat network")
            return 1
        fds.send_lines(hosting_lines(options.nick, options.map))
        if not stop.wait(options.startg_delay):
            fds.send_lines(["STARTG u :%s," % options.nick])
        probes = 0
        while not stop.wait(0.1) and not fds.closed.is_set():
            # A line each way on demand: TIME to the chat server, its 391 answer back.
            if time_requested.is_set():
                time_requested.clear()
                probes += 1
                fds.send_lines(["TIME probe%d" % probes])
    except OSError as error:
        fds.say("fakefds: connection failed: %s" % error)
    finally:
        fds.close()
    if fds.closed.is_set() and not stop.is_set():
        fds.say("fakefds: Tervan closed the connection")
        return 1
    fds.say("fakefds: stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
