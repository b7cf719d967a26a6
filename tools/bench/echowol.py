#!/usr/bin/env python3
"""Answer-at-once chat server for the benchmark: a server-list host and a chat server in one selectors loop.

Every line that reaches the chat server is answered at once, in the same read, so a round trip through
a relay can be timed: "verchk ..." gets the 379 welcome, any other line L gets ":s 999 u :L". The
server-list host gives Tervan the usual list (one 605 line for the chat port).

    python3 tools/bench/echowol.py --host 127.0.0.2 --chat-port 4000

It prints "ready <list port> <chat port>" once both listen and stops when its standard input closes
(so it never outlives the benchmark) or on SIGTERM/SIGINT. Commands on its standard input, one a line,
each answered with one line on its standard output:

    drop    closes every chat link at once (it keeps listening)    -> "dropped <links closed>"
    stats   the logins since the last drop (chat links that sent a NICK line) and, in seconds from
            that drop, when the first and the latest of them came  -> "stats <open links> <logins> <first> <latest>"
    mix R   sends every logged-in link the traffic of a game channel R times a second, spread evenly over
            the links and the second (0 stops it); see mix_round()   -> "mixing <links>"
"""

import argparse
import os
import selectors
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from fakewol import LIST_REQUEST_END, FakeWol  # noqa: E402  (tools/ is added to the path above)

REPLY_PREFIX = b":s 999 u :"
WELCOME = b": 379 u :none none none 1 32512 NONREQ\n"
READ_SIZE = 65536
LISTEN_BACKLOG = 65535  # the kernel caps it at net.core.somaxconn
ACCEPTS_PER_WAKE = 256  # thousands of links may come at once (a reconnect storm)
MIX_TICK_SECONDS = 0.01  # the mix goes out in slices this often
MIX_WELCOME_EVERY = 10  # one mix round in this many carries a 379 line


def mix_round(nick, number, welcome):
    """One round of a game channel's traffic for the game server `nick` (in its channel #nick), in the
    formats the chat server uses: other users joining, setting options and leaving, a message to the
    channel and a notice to the game server (both of which a relay for game servers drops), a topic, a
    372 line and, with `welcome`, a 379 line. Names and map are made up."""
    channel = b"#" + nick
    user = b"Pawn%d" % (number % 97)
    other = b"Pawn%d" % ((number + 31) % 97)
    lines = [
        b":%s!u@h JOIN :0,0 %s" % (user, channel),
        b":%s!u@h GAMEOPT %s :%d 3 1 0 0 meadow" % (user, channel, number),
        b":%s!u@h PART %s" % (other, channel),
        b":%s!u@h PRIVMSG %s :good game %d" % (user, channel, number),
        b":%s!u@h NOTICE %s :ready when you are" % (other, nick),
        b":%s!u@h TOPIC %s :Meadow Hollow 8 1 0 %d" % (user, channel, number),
        b":irc 372 %s :- round %d of the bench channel" % (nick, number),
    ]
    if welcome:
        lines.append(b":irc 379 %s :none none none 1 32512 NONREQ" % nick)
    return b"\n".join(lines) + b"\n"


def answer(lines):
    """The chat server's answer to a run of complete lines (without their line feeds)."""
    out = []
    for line in lines:
        if line[:6].lower() == b"verchk":
            out.append(WELCOME)
        else:
            out.append(REPLY_PREFIX + line.rstrip(b"\r") + b"\n")
    return b"".join(out)


class Peer:
    """One accepted socket: a chat link or a server-list request."""

    def __init__(self, sock, kind):
        self.sock = sock
        self.kind = kind  # "chat" or "list"
        self.pending = b""
        self.outgoing = b""
        self.waiting_for_room = False
        self.logged_in = False  # a NICK line came on this link
        self.nick = b""
        self.mix_rounds = 0


class EchoWol:
    def __init__(self, host, chat_port, list_port):
        self.selector = selectors.DefaultSelector()
        self.chat = self._listen(host, chat_port)
        self.listing = self._listen(host, list_port)
        self.chat_port = self.chat.getsockname()[1]
        self.list_port = self.listing.getsockname()[1]
        # The reply is FakeWol's own server list, for this chat port.
        self.list_reply = FakeWol(list_host=host, list_port=self.list_port, chat_host=host,
                                  chat_ports=[self.chat_port]).list_reply()
        self.stopping = False
        self.links = set()  # open chat links
        self.commands = b""
        self.dropped_at = time.monotonic()
        self.logins = 0  # since the last drop
        self.first_login = self.latest_login = None  # seconds after the last drop
        self.mix_per_second = 0.0
        self.mix_owed = 0.0  # link rounds due but not yet sent
        self.mix_cursor = 0
        self.mix_next = time.monotonic()

    def _listen(self, host, port):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(LISTEN_BACKLOG)
        sock.setblocking(False)
        self.selector.register(sock, selectors.EVENT_READ, "listener")
        return sock

    def watch_stdin(self):
        self.selector.register(sys.stdin.fileno(), selectors.EVENT_READ, "stdin")

    def serve(self):
        while not self.stopping:
            timeout = 0.5
            if self.mix_per_second > 0:
                self._send_mix()
                timeout = max(0.0, self.mix_next - time.monotonic())
            for key, mask in self.selector.select(timeout=timeout):
                if key.data == "stdin":
                    self._read_commands(key.fd)
                elif key.data == "listener":
                    self._accept(key.fileobj)
                else:
                    self._serve_peer(key.data, mask)
        self.selector.close()

    def _read_commands(self, fd):
        data = os.read(fd, 4096)
        if not data:
            self.stopping = True
            return
        self.commands += data
        while b"\n" in self.commands:
            command, self.commands = self.commands.split(b"\n", 1)
            command = command.strip()
            if command == b"drop":
                reply = "dropped %d" % self._drop_all_links()
            elif command.startswith(b"mix "):
                self.mix_per_second = float(command.split()[1])
                self.mix_owed, self.mix_next = 0.0, time.monotonic()
                reply = "mixing %d" % sum(1 for peer in self.links if peer.logged_in)
            elif command == b"stats":
                reply = "stats %d %d %s %s" % (len(self.links), self.logins, _seconds(self.first_login),
                                               _seconds(self.latest_login))
            else:
                reply = "unknown command"
            sys.stdout.write(reply + "\n")
            sys.stdout.flush()

    def _drop_all_links(self):
        links = list(self.links)
        for peer in links:
            self._drop(peer)
        self.dropped_at = time.monotonic()
        self.logins = 0
        self.first_login = self.latest_login = None
        return len(links)

    def _send_mix(self):
        """The mix rounds that are due by now, to the next links in turn."""
        now = time.monotonic()
        if now < self.mix_next:
            return
        ticks = 1 + int((now - self.mix_next) / MIX_TICK_SECONDS)
        self.mix_next += ticks * MIX_TICK_SECONDS
        links = [peer for peer in self.links if peer.logged_in]
        if not links:
            return
        self.mix_owed += len(links) * self.mix_per_second * MIX_TICK_SECONDS * ticks
        links.sort(key=lambda peer: peer.sock.fileno())
        while self.mix_owed >= 1.0:
            peer = links[self.mix_cursor % len(links)]
            self.mix_cursor += 1
            self.mix_owed -= 1.0
            peer.mix_rounds += 1
            # One round in ten, counted over all links, carries a 379 line.
            welcome = self.mix_cursor % MIX_WELCOME_EVERY == 0
            peer.outgoing += mix_round(peer.nick, peer.mix_rounds, welcome)
            self._flush(peer)

    def _count_login(self, peer, lines):
        nicks = [line for line in lines if line[:5].upper() == b"NICK "]
        if nicks:
            peer.nick = nicks[0][5:].strip()
            peer.logged_in = True
            self.logins += 1
            self.latest_login = time.monotonic() - self.dropped_at
            if self.first_login is None:
                self.first_login = self.latest_login

    def _accept(self, listener):
        for _ in range(ACCEPTS_PER_WAKE):
            try:
                sock, _ = listener.accept()
            except (BlockingIOError, InterruptedError, ConnectionAbortedError):
                return
            sock.setblocking(False)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            peer = Peer(sock, "chat" if listener is self.chat else "list")
            self.selector.register(sock, selectors.EVENT_READ, peer)
            if peer.kind == "chat":
                self.links.add(peer)

    def _serve_peer(self, peer, mask):
        if mask & selectors.EVENT_WRITE:
            self._flush(peer)
        if not mask & selectors.EVENT_READ:
            return
        try:
            data = peer.sock.recv(READ_SIZE)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self._drop(peer)
            return
        if peer.kind == "list":
            self._serve_list(peer, data)
            return
        self._answer_chat(peer, data)

    def _answer_chat(self, peer, data):
        text = peer.pending + data
        cut = text.rfind(b"\n")
        if cut < 0:
            peer.pending = text
            return
        peer.pending = text[cut + 1:]
        lines = [line for line in text[:cut].split(b"\n") if line]
        if not peer.logged_in:
            self._count_login(peer, lines)
        peer.outgoing += answer(lines)
        self._flush(peer)

    def _serve_list(self, peer, data):
        peer.pending += data
        if LIST_REQUEST_END in peer.pending:
            try:
                peer.sock.sendall(self.list_reply)
            except OSError:
                pass
            self._drop(peer)

    def _flush(self, peer):
        try:
            sent = peer.sock.send(peer.outgoing) if peer.outgoing else 0
        except (BlockingIOError, InterruptedError):
            sent = 0
        except OSError:
            self._drop(peer)
            return
        peer.outgoing = peer.outgoing[sent:]
        # Wait for room only while something is left over.
        if bool(peer.outgoing) != peer.waiting_for_room:
            peer.waiting_for_room = bool(peer.outgoing)
            events = selectors.EVENT_READ | (selectors.EVENT_WRITE if peer.outgoing else 0)
            self.selector.modify(peer.sock, events, peer)

    def _drop(self, peer):
        try:
            self.selector.unregister(peer.sock)
        except (KeyError, ValueError):
            pass
        self.links.discard(peer)
        peer.sock.close()


def _seconds(value):
    return "-" if value is None else "%.3f" % value


def run_server(server_class, description, argv=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--host", default="127.0.0.2", help="loopback address to listen on")
    parser.add_argument("--chat-port", type=int, default=0, help="chat port (0: chosen by the system)")
    parser.add_argument("--list-port", type=int, default=0, help="server-list port (0: chosen by the system)")
    options = parser.parse_args(argv)
    server = server_class(options.host, options.chat_port, options.list_port)

    def stop(*_):
        server.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    server.watch_stdin()
    print("ready %d %d" % (server.list_port, server.chat_port), flush=True)
    server.serve()
    return 0


def main(argv=None):
    return run_server(EchoWol, "Answer-at-once chat server and server-list host.", argv)


if __name__ == "__main__":
    sys.exit(main())
