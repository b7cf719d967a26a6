"""Tervan under a service manager that listens on a notification socket (systemd's Type=notify): a
stand-in manager, a datagram socket bound in the scratch directory (or under an abstract name), reads
what the real program sends: READY=1 once game servers can connect, STATUS= with the counts as they
change, STOPPING=1 at the end, and WATCHDOG=1 pings from the relay thread when a watchdog is asked for."""

import os
import signal
import socket
import threading
import time
import unittest

from harness import (TervanProcess, TervanTestCase, config_text, login_lines, running_under_wine, skip_loudly,
                     tervan_binary)

NICK = "E2eHost"


def skip_unless_notify_protocol(test):
    if running_under_wine() or tervan_binary().lower().endswith(".exe"):
        skip_loudly(test, "the notification socket is systemd's; the Windows build tells the Windows service "
                          "manager instead (test_service.py)")


class ManagerStandIn:
    """A Unix datagram socket read as the service manager reads its notification socket: each datagram
    is one message of NAME=value lines."""

    def __init__(self, directory=None, abstract_name=None, name="notify.sock"):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract_name:
            self.socket.bind("\0" + abstract_name)
            self.address = "@" + abstract_name
        else:
            self.address = os.path.join(directory, name)
            self.socket.bind(self.address)
        self.messages = []  # each a dict of its NAME=value lines
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = self.socket.recv(4096)
            except OSError:
                return
            fields = dict(line.split("=", 1) for line in data.decode("utf-8").split("\n") if "=" in line)
            with self._changed:
                self.messages.append(fields)
                self._changed.notify_all()

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()

    def received(self):
        with self._changed:
            return list(self.messages)

    def wait_for(self, predicate, timeout, after=0):
        """Waits for a message from index `after` on that matches; returns its index, fails on time-out."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for index in range(after, len(self.messages)):
                    if predicate(self.messages[index]):
                        return index
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError("the stand-in manager got no such message within %.0f s; it got:\n%s"
                                         % (timeout, "\n".join(map(repr, self.messages))))
                self._changed.wait(min(remaining, 0.2))

    def count(self, name):
        return sum(1 for message in self.received() if name in message)


class NotifyTestCase(TervanTestCase):

    def setUp(self):
        super().setUp()
        skip_unless_notify_protocol(self)

    def stand_in(self, **address):
        manager = ManagerStandIn(**address)
        self.addCleanup(manager.close)
        return manager

    def start_notifying_tervan(self, manager, extra_env=None, prefix=None, config=None):
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config or config_text(self.wol.list_port))
        env = {"NOTIFY_SOCKET": manager.address}
        env.update(extra_env or {})
        tervan = TervanProcess(self.workdir, extra_env=env, prefix=prefix).start()
        self.addCleanup(tervan.stop)
        return tervan

    def log_in_game_server(self, tervan, nick):
        fds = self.connect_game_server(nick)
        fds.send_lines(login_lines(nick, fds.serial))
        self.assertIsNotNone(fds.wait_for_line(lambda line: line.startswith(": 379 "), 10), "\n".join(tervan.lines))
        return fds


class ReadinessTest(NotifyTestCase):

    def test_ready_once_listening_and_stopping_at_the_end_for_a_path_and_an_abstract_name(self):
        addresses = [
            ("path in the scratch directory", {"directory": self.workdir}),
            ("abstract name", {"abstract_name": "tervan-e2e-%d-%s" % (os.getpid(), os.path.basename(self.workdir))}),
        ]
        for kind, address in addresses:
            with self.subTest(address=kind):
                manager = self.stand_in(**address)
                tervan = self.start_notifying_tervan(manager)
                ready = manager.wait_for(lambda message: message.get("READY") == "1", 30)
                self.assertEqual(manager.received()[ready].get("STATUS"), "0 game servers, 0 chat links up")
                # Ready means listening: a game server is relayed at once.
                fds = self.log_in_game_server(tervan, NICK)
                tervan.process.send_signal(signal.SIGTERM)
                self.assertEqual(tervan.process.wait(timeout=30), 0)
                stopping = manager.wait_for(lambda message: message.get("STOPPING") == "1", 5, after=ready)
                self.assertEqual(manager.count("READY"), 1, manager.received())
                self.assertTrue(all("READY" not in message for message in manager.received()[stopping:]))
                tervan.stop()
                fds.close()

    def test_status_follows_the_counts_of_game_servers_and_chat_links(self):
        manager = self.stand_in(directory=self.workdir)
        tervan = self.start_notifying_tervan(manager)
        ready = manager.wait_for(lambda message: message.get("READY") == "1", 30)
        first = self.log_in_game_server(tervan, NICK + "1")
        seen = manager.wait_for(lambda m: m.get("STATUS") == "1 game server, 1 chat link up", 10, after=ready)
        second = self.log_in_game_server(tervan, NICK + "2")
        seen = manager.wait_for(lambda m: m.get("STATUS") == "2 game servers, 2 chat links up", 10, after=seen)
        first.close()
        second.close()
        seen = manager.wait_for(lambda m: m.get("STATUS") == "0 game servers, 0 chat links up", 10, after=seen)
        # Only changes are sent: no two updates in a row say the same.
        statuses = [message["STATUS"] for message in manager.received() if "STATUS" in message]
        self.assertEqual([a for a, b in zip(statuses, statuses[1:]) if a == b], [], statuses)
        self.assertEqual(tervan.interrupt(), 0)

    def test_no_listening_port_says_why_and_never_ready(self):
        # A server-list host that refuses the connection: Tervan opens no port and does not claim readiness.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as refusing:
            refusing.bind(("127.0.0.2", 0))
            closed_port = refusing.getsockname()[1]
        manager = self.stand_in(directory=self.workdir)
        tervan = self.start_notifying_tervan(manager, config=config_text(closed_port))
        manager.wait_for(lambda message: "No game-server port is open" in message.get("STATUS", ""), 30)
        self.assertEqual(tervan.interrupt(), 0)
        manager.wait_for(lambda message: message.get("STOPPING") == "1", 5)
        self.assertEqual(manager.count("READY"), 0, manager.received())


class WatchdogTest(NotifyTestCase):

    # WATCHDOG_USEC of 1 s asks for a ping at least every second: Tervan pings every half second.
    PINGS = 6
    PATIENCE = 30.0

    def test_pings_go_only_to_the_process_they_are_asked_of(self):
        cases = [
            # (what WATCHDOG_PID says, the environment, a command that starts tervan, pings expected)
            ("unset", {}, None, True),
            ("our own id", {}, ["sh", "-c", 'WATCHDOG_PID=$$ exec "$0" "$@"'], True),
            ("another process's id", {"WATCHDOG_PID": "1"}, None, False),
        ]
        for number, (label, env, prefix, expected) in enumerate(cases):
            with self.subTest(watchdog_pid=label):
                manager = self.stand_in(directory=self.workdir, name="notify%d.sock" % number)
                tervan = self.start_notifying_tervan(manager, extra_env=dict(env, WATCHDOG_USEC="1000000"),
                                                     prefix=prefix)
                ready = manager.wait_for(lambda message: message.get("READY") == "1", 30)
                if expected:
                    deadline = time.monotonic() + self.PATIENCE
                    while manager.count("WATCHDOG") < self.PINGS and time.monotonic() < deadline:
                        manager.wait_for(lambda message: True, deadline - time.monotonic(),
                                         after=len(manager.received()))
                    self.assertGreaterEqual(manager.count("WATCHDOG"), self.PINGS)
                    self.assertTrue(all(m["WATCHDOG"] == "1" for m in manager.received() if "WATCHDOG" in m))
                else:
                    # A status update comes from the notifier's own pass, a second after READY: the
                    # first ping, had one been asked for, would have gone in its first pass.
                    fds = self.log_in_game_server(tervan, NICK)
                    manager.wait_for(lambda m: m.get("STATUS") == "1 game server, 1 chat link up", 10, after=ready)
                    self.assertEqual(manager.count("WATCHDOG"), 0, manager.received())
                    fds.close()
                self.assertEqual(tervan.interrupt(), 0)
                tervan.stop()


if __name__ == "__main__":
    unittest.main()
