"""Console and descriptor faults: a reader of the console that goes away, a console that nobody reads,
and a program at its open-file limit. Tervan must run on and serve the game servers: the console never
holds it up, and a game server that cannot be taken in is told so by a closed connection."""

import fcntl
import os
import re
import socket
import subprocess
import time
import unittest

from faultpeers import FaultTestCase
from harness import TERVAN_HOST, TervanProcess, config_text, tervan_binary, tervan_launcher

# A refused game server's address; the test's own game servers come from TERVAN_HOST, which is allowed.
REFUSED_HOST = "127.0.0.5"
LOG_STAMP = re.compile(r"^\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] ")


class ConsoleHeldByTest(TervanProcess):
    """tervan whose console pipe the test holds and reads only when it wants to; its states are read from
    Tervan.log instead."""

    def start(self):
        env = self.environment()
        command = self.prefix + tervan_launcher() + [tervan_binary()]
        self.process = subprocess.Popen(command, cwd=self.workdir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        return self

    @property
    def lines(self):
        try:
            with open(os.path.join(self.workdir, "Tervan.log"), encoding="latin-1") as log:
                return [line.rstrip("\r\n") for line in log]
        except OSError:
            return []

    @lines.setter
    def lines(self, _):
        pass  # the base class starts with an empty list; the log file is the record here

    def texts(self):
        return [LOG_STAMP.sub("", line) for line in self.lines]

    def wait_for(self, pattern, timeout=5.0, after=0):
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            for index, text in enumerate(self.texts()[after:], start=after):
                match = regex.search(text)
                if match:
                    return index, match
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("tervan did not log /%s/ within %.1f s; log:\n%s"
                                     % (pattern, timeout, "\n".join(self.lines)))
            time.sleep(0.02)

    def read_console_until(self, text, timeout):
        """Reads the console pipe until the text has come; returns all that was read."""
        stream = self.process.stdout.fileno()
        os.set_blocking(stream, False)
        data = b""
        deadline = time.monotonic() + timeout
        while text.encode("latin-1") not in data and time.monotonic() < deadline:
            try:
                chunk = os.read(stream, 65536)
            except BlockingIOError:
                time.sleep(0.02)
                continue
            if not chunk:
                break
            data += chunk
        return data.decode("latin-1")

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self.process.stdout.closed:
            self.process.stdout.close()


class ConsoleFaultTest(FaultTestCase):

    def start_tervan_with_console(self, prefix=None, **options):
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port, **options))
        self.tervan = ConsoleHeldByTest(self.workdir, extra_env={"TERVAN_MEMLEAKS": "1"}, prefix=prefix).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=15)
        return self.tervan

    def refused_connection(self, host=REFUSED_HOST):
        """One game server from an address that the allowed list refuses; tervan logs it and closes it."""
        refused = socket.create_connection((TERVAN_HOST, self.port), timeout=5, source_address=(host, 0))
        port = refused.getsockname()[1]
        refused.close()
        return host, port

    def test_console_reader_that_goes_away_leaves_tervan_running(self):
        tervan = self.start_tervan_with_console()
        tervan.process.stdout.close()  # like a pager that quits
        game, link = self.linked_game_server("Reader")
        tervan.wait_for(r"^\[Reader\] ")
        self.assert_relays_both_ways(game, link, "with nobody reading the console")
        self.finish()

    def test_console_that_nobody_reads_never_holds_up_the_relay(self):
        tervan = self.start_tervan_with_console(allow=[TERVAN_HOST])
        # A small pipe, so that a few dozen lines fill it.
        fcntl.fcntl(tervan.process.stdout.fileno(), getattr(fcntl, "F_SETPIPE_SZ", 1031), 4096)
        game, link = self.linked_game_server("Steady")
        # About 13 KB of console lines; each from an address of its own, so that the limit on repeated
        # messages (ten a second from one source) writes them all.
        peers = [self.refused_connection("127.0.1.%d" % (10 + i)) for i in range(150)]
        last = r"^Unauthorized connection on port %d from %s:%d$" % (self.port, re.escape(peers[-1][0]), peers[-1][1])
        tervan.wait_for(last, timeout=10)
        self.assert_relays_both_ways(game, link, "while the console is stalled")

        # Once the console is read again, every line comes out, in order.
        console = tervan.read_console_until("%s:%d\n" % peers[-1], timeout=10)
        seen = [(host, int(port)) for host, port in
                re.findall(r"Unauthorized connection on port \d+ from ([\d.]+):(\d+)", console)]
        self.assertEqual(seen, peers, console[-2000:])
        self.finish()

    def test_accept_at_the_open_file_limit_is_logged_once_and_sheds_the_game_server(self):
        limit = ["sh", "-c", 'ulimit -n 40 && exec "$@"', "tervan-at-a-limit"]
        tervan = self.start_tervan_with_console(prefix=limit)
        tervan.process.stdout.close()  # the console is not the subject here; the log file is
        waiting = []
        shed = None
        for _ in range(60):  # idle game servers hold one descriptor each: the limit comes well before
            game = self.raw_game_server("Idle%d" % len(waiting), source="127.0.2.%d" % (10 + len(waiting)))
            waiting.append(game)
            if any(re.search(r"^Error: Unable to accept on port", text) for text in tervan.texts()):
                shed = game
                break
            time.sleep(0.05)  # let tervan take each one before the next
        tervan.wait_for(r"^Error: Unable to accept on port %d; Error: 10024$" % self.port)
        extra = [self.raw_game_server("Late%d" % number, source="127.0.3.%d" % (10 + number)) for number in range(3)]
        for game in extra + ([shed] if shed else []):
            self.assertTrue(game.is_closed_by_peer(5), "a game server beyond the limit was left waiting")
        errors = [text for text in tervan.texts() if text.startswith("Error: Unable to accept")]
        self.assertEqual(len(errors), 1, "\n".join(errors))

        # Which game servers got a connection is read from the log: the error line may come a moment
        # after the game server that met the limit, so the loop above cannot always tell which one it was.
        accepted = set((host, int(port)) for host, port in
                       re.findall(r"Incoming connection on port \d+ from ([\d.]+):(\d+)", "\n".join(tervan.texts())))
        for game in waiting:
            game.close()
        for game in waiting:
            if (game.local_host, game.local_port) in accepted:
                tervan.wait_for(r"^Connection from %s:%d closed\." % (re.escape(game.local_host), game.local_port))
        game, link = self.linked_game_server("AfterTheLimit")
        self.assert_relays_both_ways(game, link, "once descriptors are free again")
        self.finish()


if __name__ == "__main__":
    unittest.main()
