"""A crash under a service manager with a descriptor store (systemd's FDSTORE=1): Tervan keeps every listening
socket, game server and chat link in the store, with a record of what it needs to take them back. A stand-in
manager keeps what it is sent; after Tervan is killed it starts the program again with the kept descriptors
from 3 on, as systemd does. The game servers stay connected; each chat link logs in anew."""

import array
import os
import signal
import socket
import subprocess
import sys
import threading
import time

from faultpeers import FaultTestCase
from harness import TervanProcess, config_text, running_under_wine, skip_loudly, tervan_binary, topic_line

NICKS = ["CrashHostA", "CrashHostB", "CrashHostC"]
TOOK_BACK = (r"^Took back (\d+) game servers? and (\d+) listening ports? after a restart; "
             r"(\d+) other kept sockets? closed\.$")
DEADLINE = 30.0  # generous: the machine may be loaded

# Runs in the restarted process before Tervan: puts the kept descriptors at 3, 4, ... in the order given
# (copied out of the way first, so that none is overwritten before it is moved) and names this process
# in LISTEN_PID, then becomes Tervan with the same process id.
PLACE_DESCRIPTORS = """
import fcntl, os, sys
sources = [int(number) for number in sys.argv[1].split(",")]
moved = [fcntl.fcntl(number, fcntl.F_DUPFD, 1000) for number in sources]
for number in sources:
    os.close(number)
for index, number in enumerate(moved):
    os.dup2(number, 3 + index)
    os.close(number)
os.environ["LISTEN_PID"] = str(os.getpid())
os.execv(sys.argv[2], sys.argv[2:])
"""


class DescriptorStoreStandIn:
    """A notification socket that keeps the descriptors sent with FDSTORE=1 by their FDNAME, in the order
    they came, and closes those named by FDSTOREREMOVE=1."""

    def __init__(self, directory):
        self.address = os.path.join(directory, "notify.sock")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.address)
        self.stored = []  # (name, descriptor)
        self.removed = []  # names, in the order their removals came
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data, ancillary, _, _ = self.socket.recvmsg(4096, socket.CMSG_SPACE(16 * 4))
            except OSError:
                return
            descriptors = array.array("i")
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    descriptors.frombytes(payload[:len(payload) - len(payload) % descriptors.itemsize])
            fields = dict(line.split("=", 1) for line in data.decode("utf-8").split("\n") if "=" in line)
            with self._changed:
                self._apply(fields, list(descriptors))
                self._changed.notify_all()

    def _apply(self, fields, descriptors):
        name = fields.get("FDNAME", "stored")
        if fields.get("FDSTORE") == "1":
            self.stored.extend((name, descriptor) for descriptor in descriptors)
            return
        for descriptor in descriptors:
            os.close(descriptor)
        if fields.get("FDSTOREREMOVE") == "1":
            self.removed.append(name)
            for _, descriptor in [entry for entry in self.stored if entry[0] == name]:
                os.close(descriptor)
            self.stored = [entry for entry in self.stored if entry[0] != name]

    def names(self):
        with self._changed:
            return [name for name, _ in self.stored]

    def entries(self):
        with self._changed:
            return list(self.stored)

    def wait_until(self, predicate, timeout):
        """Waits until predicate(list of stored names, list of removed names) holds; returns whether it did."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate([name for name, _ in self.stored], list(self.removed)):
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return False
                self._changed.wait(min(remaining, 0.2))
            return True

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        with self._changed:
            for _, descriptor in self.stored:
                os.close(descriptor)
            self.stored = []


class RestartedTervan(TervanProcess):
    """tervan started as the service manager starts it again: the kept descriptors from 3 on."""

    def __init__(self, workdir, extra_env, descriptors):
        super().__init__(workdir, extra_env=extra_env)
        self.descriptors = descriptors

    def start(self):
        env = self.environment()
        command = [sys.executable, "-c", PLACE_DESCRIPTORS, ",".join(map(str, self.descriptors)), tervan_binary()]
        self.process = subprocess.Popen(command, cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=env, pass_fds=self.descriptors)
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        return self


def counts(names):
    """How many stored names there are of each kind (listen, game, chat, state)."""
    found = {}
    for name in names:
        kind = name.split("-", 1)[0]
        found[kind] = found.get(kind, 0) + 1
    return found


def socket_inode(path):
    """The inode of a socket descriptor ("socket:[123]") as the /proc link shows it; None for others."""
    target = os.readlink(path)
    return int(target[len("socket:["):-1]) if target.startswith("socket:[") else None


class CrashTakeOverTest(FaultTestCase):

    def setUp(self):
        if running_under_wine() or tervan_binary().lower().endswith(".exe") or not os.path.isdir("/proc/self/fd"):
            skip_loudly(self, "the descriptor store is systemd's; Windows has none")
        super().setUp()
        self.store = DescriptorStoreStandIn(self.workdir)
        self.addCleanup(self.store.close)
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))
        self.env = {"NOTIFY_SOCKET": self.store.address, "TERVAN_MEMLEAKS": "1"}

    def assert_stored(self, wanted, text):
        self.assertTrue(self.store.wait_until(lambda names, _: counts(names) == wanted, DEADLINE),
                        "%s: the store holds %s, not %s; output:\n%s" % (text, counts(self.store.names()), wanted,
                                                                        self.output()))

    def records(self):
        """The descriptors of the record's two files (written by turns)."""
        return [descriptor for name, descriptor in self.store.entries() if name.split("-", 1)[0] == "state"]

    def assert_record_holds(self, texts):
        """Waits until one of the record's files holds every text (a nick, a map): the sockets are stored
        before the record is rewritten. Returns that file's descriptor."""
        deadline = time.monotonic() + DEADLINE
        while True:
            for record in self.records():
                if all(text.encode() in os.pread(record, 1 << 20, 0) for text in texts):
                    return record
            self.assertLess(time.monotonic(), deadline, "the record does not hold %s" % texts)
            time.sleep(0.05)

    def socket_inodes(self):
        """The inodes of the stored sockets (the record aside), sorted."""
        return sorted(os.fstat(descriptor).st_ino for name, descriptor in self.store.entries()
                      if name.split("-", 1)[0] != "state")

    def crash_and_restart(self):
        """Kills tervan and starts it again with what the store kept; returns the restarted process."""
        self.tervan.process.send_signal(signal.SIGKILL)
        self.tervan.process.wait(timeout=DEADLINE)
        entries = self.store.entries()
        env = dict(self.env, LISTEN_FDS=str(len(entries)), LISTEN_FDNAMES=":".join(name for name, _ in entries))
        self.tervan = RestartedTervan(self.workdir, env, [descriptor for _, descriptor in entries]).start()
        self.addCleanup(self.tervan.stop)
        return self.tervan

    def test_game_servers_stay_connected_through_a_crash_and_each_chat_link_logs_in_anew(self):
        self.tervan = TervanProcess(self.workdir, extra_env=self.env).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=DEADLINE)
        linked = {nick: self.linked_game_server(nick) for nick in NICKS}
        self.assert_stored({"listen": 1, "game": 3, "chat": 3, "state": 2}, "three game servers linked")
        self.assert_record_holds(NICKS)
        # A game server's part of the record is written again when one of its values changes.
        linked[NICKS[0]][0].send_lines([topic_line(NICKS[0], "changed_02.map")])
        self.assert_record_holds(["changed_02.map"])
        old_links = {nick: link for nick, (_, link) in linked.items()}
        kept_inodes = {name: os.fstat(descriptor).st_ino for name, descriptor in self.store.entries()
                       if name.split("-", 1)[0] in ("listen", "game")}

        restarted = self.crash_and_restart()
        _, took_back = restarted.wait_for(TOOK_BACK, timeout=DEADLINE)
        self.assertEqual(took_back.groups(), ("3", "1", "3"), self.output())  # the three chat links are closed

        # Each chat link is closed and made again with the saved login, as after an outage.
        for nick in NICKS:
            restarted.wait_for(r"^\[%s\] Attempting to reconnect to WOL\.\.\.$" % nick, timeout=DEADLINE)
            self.assertTrue(self.wol.wait_for(lambda: old_links[nick].closed, DEADLINE),
                            "the old chat link of %s was not closed" % nick)
            fresh = self.wol.wait_for(lambda: [link for link in self.wol.links
                                               if link.nick == nick and link.logged_in and link is not old_links[nick]],
                                      DEADLINE)
            self.assertTrue(fresh, "no fresh login for %s; output:\n%s" % (nick, self.output()))
            self.assertIn("NICK %s" % nick, fresh[-1].lines)
            self.assertIn("SERIAL %s" % linked[nick][0].serial, fresh[-1].lines)
        self.assert_stored({"listen": 1, "game": 3, "chat": 3, "state": 2}, "the new links stored")

        # The same listening socket and the same game-server sockets, not new ones.
        inodes = set()
        for entry in os.listdir("/proc/%d/fd" % restarted.pid()):
            try:
                inodes.add(socket_inode("/proc/%d/fd/%s" % (restarted.pid(), entry)))
            except OSError:
                pass
        self.assertTrue(set(kept_inodes.values()) <= inodes, "a kept socket is not in the restarted tervan")
        self.assertFalse(restarted.has(r"^Ready to accept FDS connections\.$"), "the port was opened anew")

        for nick in NICKS:
            game, _ = linked[nick]
            self.assert_relays_both_ways(game, self.chat_link(nick), "after the restart", within=DEADLINE)
            self.assertFalse(game.is_closed_by_peer(timeout=0.3), self.output())

        # The taken-back port accepts new game servers.
        newcomer, newcomer_link = self.linked_game_server("CrashHostD")
        self.assert_relays_both_ways(newcomer, newcomer_link, "a newcomer", within=DEADLINE)

        # An orderly end empties the store: nothing is left to take back.
        self.finish()
        self.assertEqual(self.store.names(), [])

    def test_a_hand_over_stores_its_sockets_anew_and_a_crash_after_it_takes_them_back(self):
        self.tervan = TervanProcess(self.workdir, extra_env=self.env).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=DEADLINE)
        game, link = self.linked_game_server(NICKS[0])
        self.assert_stored({"listen": 1, "game": 1, "chat": 1, "state": 2}, "before the hand-over")
        before = self.store.names()
        sockets = self.socket_inodes()
        os.kill(self.tervan.pid(), signal.SIGUSR2)
        self.tervan.wait_for(r"^Took over 1 game servers from the previous program\.$", timeout=DEADLINE)
        # The old image's entries leave the store and the new image stores the same sockets again under
        # names of its own (and a record of its own); the chat link is the same one.
        self.assertTrue(self.store.wait_until(lambda names, removed: sorted(removed) == sorted(before) and
                                              counts(names) == counts(before) and
                                              not set(before) - {"state", "state-2"} & set(names), DEADLINE),
                        "the store holds %s after the hand-over, removed %s" % (self.store.names(), self.store.removed))
        self.assertEqual(self.socket_inodes(), sockets, "the new image stored other sockets than the old one")
        self.assertFalse(link.closed)
        self.assert_record_holds(NICKS[:1])

        restarted = self.crash_and_restart()
        _, took_back = restarted.wait_for(TOOK_BACK, timeout=DEADLINE)
        self.assertEqual(took_back.groups(), ("1", "1", "1"), self.output())
        self.assertTrue(self.wol.wait_for(lambda: link.closed, DEADLINE), "the old chat link was not closed")
        fresh = self.wol.wait_for(lambda: [other for other in self.wol.links
                                           if other.nick == NICKS[0] and other.logged_in and other is not link],
                                  DEADLINE)
        self.assertTrue(fresh, "no fresh login; output:\n" + self.output())
        self.assert_relays_both_ways(game, fresh[-1], "after a hand-over and a crash", within=DEADLINE)
        self.finish()

    def test_a_record_cut_by_the_crash_leaves_the_one_written_before_it(self):
        self.tervan = TervanProcess(self.workdir, extra_env=self.env).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=DEADLINE)
        game, old_link = self.linked_game_server(NICKS[0])
        self.assert_record_holds(NICKS[:1])
        # One more write after the one that named the game server; the crash cuts that newest one.
        game.send_lines([topic_line(NICKS[0], "newest_03.map")])
        newest = self.assert_record_holds(["newest_03.map"])
        os.ftruncate(newest, 100)

        restarted = self.crash_and_restart()
        _, took_back = restarted.wait_for(TOOK_BACK, timeout=DEADLINE)
        self.assertEqual(took_back.group(1), "1", self.output())
        fresh = self.wol.wait_for(lambda: [link for link in self.wol.links
                                           if link.nick == NICKS[0] and link.logged_in and link is not old_link],
                                  DEADLINE)
        self.assertTrue(fresh, "no fresh login; output:\n%s" % self.output())
        self.assert_relays_both_ways(game, fresh[-1], "after a cut record", within=DEADLINE)
        self.finish()

    def test_kept_sockets_without_a_readable_record_are_closed_and_the_port_opened_anew(self):
        self.tervan = TervanProcess(self.workdir, extra_env=self.env).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=DEADLINE)
        game, link = self.linked_game_server(NICKS[0])
        self.assert_stored({"listen": 1, "game": 1, "chat": 1, "state": 2}, "one game server linked")
        self.assert_record_holds(NICKS[:1])
        # The first byte of both of the record's files spoilt: nothing can be trusted, so nothing is taken back.
        for record in self.records():
            os.pwrite(record, b"X", 0)

        restarted = self.crash_and_restart()
        restarted.wait_for(r"^Error: Unable to take back the game servers after a restart: the record is not a "
                           r"crash record; the 5 sockets kept for them are closed\.$", timeout=DEADLINE)
        restarted.wait_for(r"^Ready to accept FDS connections\.$", timeout=DEADLINE)
        self.assertTrue(game.is_closed_by_peer(timeout=DEADLINE), "the game server was not disconnected")
        self.assertTrue(self.wol.wait_for(lambda: link.closed, DEADLINE), "the chat link was not closed")
        newcomer, newcomer_link = self.linked_game_server(NICKS[1])
        self.assert_relays_both_ways(newcomer, newcomer_link, "after a refused record", within=DEADLINE)
        self.finish()
