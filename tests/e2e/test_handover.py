"""Hand-over in place on SIGUSR2: the program file runs again in the same process and takes over every
port, game server and chat link, or the old program goes on when it cannot."""

import fcntl
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import termios
import threading
import time

from faultpeers import LEAK_FREE_TEXT, FaultTestCase, leak_report, numbered_lines, numbers_in, open_descriptor_count
from harness import TERVAN_HOST, TervanProcess, config_text, running_under_wine, skip_loudly, tervan_binary, topic_line

NICK = "MoveHost"
TOOK_OVER = r"^Took over (\d+) game servers from the previous program\.$"
STATE_VARIABLE = b"TERVAN_HANDOVER_STATE="
HELD = 15000  # bytes that tervan holds of a flood before a hand-over


class CopiedTervan(TervanProcess):
    """tervan started from a program file of the test's own, which the test can replace."""

    def __init__(self, workdir, program, extra_env):
        super().__init__(workdir, extra_env=extra_env)
        self.program = program

    def start(self):
        env = self.environment()
        self.process = subprocess.Popen([self.program], cwd=self.cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        return self


def environment_of(pid):
    with open("/proc/%d/environ" % pid, "rb") as handle:
        return handle.read()


def as_bytes(lines):
    return "".join(line + "\n" for line in lines).encode("latin-1")


class Flood:
    """Numbered lines sent in small blocks until stopped; counts the bytes the system took (all but at
    most the block being sent)."""

    def __init__(self, send, template):
        self.send = send
        self.template = template
        self.sent_bytes = 0
        self.lines = 0
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stopping.is_set():
            block = as_bytes(numbered_lines(self.template, 10, self.lines))
            self.send(block)
            self.lines += 10
            self.sent_bytes += len(block)

    def running(self):
        return self._thread.is_alive()

    def stop_soon(self):
        self._stopping.set()

    def lines_after_stop(self):
        """The count of lines sent, once the sender has seen the stop (its last block may wait for
        the receiver to read)."""
        self._thread.join(60)
        return self.lines

    def stop(self):
        self._stopping.set()
        self._thread.join(5)


def queued_in(sock):
    """Bytes in the socket's receive queue."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.FIONREAD, b"\0" * 4))[0]


def queued_out(sock):
    """Bytes in the socket's send queue, not yet taken by the peer's system."""
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]


def tcp_queues(local, remote):
    """(send queue, receive queue) of the system's TCP socket with these ends, as /proc/net/tcp shows it."""
    def address(ip, port):
        return "%08X:%04X" % (struct.unpack("<I", socket.inet_aton(ip))[0], port)
    wanted = (address(*local), address(*remote))
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if (fields[1], fields[2]) == wanted:
                send, receive = fields[4].split(":")
                return int(send, 16), int(receive, 16)
    raise AssertionError("no socket %s -> %s in /proc/net/tcp" % wanted)


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.001)
    return True


class HandOverTestCase(FaultTestCase):

    def setUp(self):
        if running_under_wine() or os.name != "posix" or not os.path.isdir("/proc/self/fd"):
            skip_loudly(self, "hand-over in place is for Linux builds; Windows has none")
        super().setUp()

    def start_copied_tervan(self):
        """tervan from a copy of the binary in the scratch directory; returns its path."""
        program = os.path.join(self.workdir, "bin", "tervan")
        os.makedirs(os.path.dirname(program))
        shutil.copy2(tervan_binary(), program)
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))
        self.tervan = CopiedTervan(self.workdir, program, {"TERVAN_MEMLEAKS": "1"}).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=15)
        return program

    def hand_over(self, after):
        """Sends SIGUSR2 and waits for the new program to say what it took over."""
        os.kill(self.tervan.pid(), signal.SIGUSR2)
        index, match = self.tervan.wait_for(TOOK_OVER, timeout=15, after=after)
        return index, int(match.group(1))

    def assert_one_login(self, link):
        self.assertEqual(len(self.wol.links), 1, "the chat server saw a second connection:\n" + self.output())
        self.assertEqual([line for line in link.lines if line.startswith("NICK ")], ["NICK %s" % NICK])
        self.assertFalse(link.closed, self.output())


class HandOverTest(HandOverTestCase):
    wol_options = {"startg": False}  # the STARTG wait runs out in tervan

    def test_hand_over_keeps_both_peers_lines_in_flight_and_timers(self):
        tervan = self.start_tervan()
        pid = tervan.pid()
        game, link = self.linked_game_server(NICK)
        game.send_lines(["JOINGAME #%s 2 8 12 3 1 0 0" % NICK, topic_line(NICK)])
        self.assertTrue(self.wol.wait_for(lambda: any(line.startswith("TOPIC #%s" % NICK) for line in link.lines), 5))
        # The STARTG wait starts now; the hand-overs come in its middle.
        game.send_lines(["STARTG u :%s," % NICK])
        self.assertTrue(self.wol.wait_for(lambda: "STARTG u :%s," % NICK in link.lines, 5), self.output())
        startg_sent = time.monotonic()
        fake_startg = r"^\[%s\] Timeout for waiting STARTG event from WOL\. Sending fake event\.\.\.$" % NICK
        fake_startg_logged = []  # when the test saw the line, while the floods below keep it busy
        watcher = threading.Thread(target=lambda: fake_startg_logged.append(
            (tervan.wait_for(fake_startg, timeout=60), time.monotonic())), daemon=True)
        watcher.start()

        # A partial line each way just before the signal (still in tervan's sockets or held by it when
        # the image changes), the rest as soon as the new image runs: each arrives once, whole.
        to_chat = "GAMEOPT #%s :partial from the game server" % NICK
        to_game = ":%s!u@h GAMEOPT #%s :partial from the chat server" % (NICK, NICK)
        game.send_raw(to_chat[:20].encode())
        link.send_raw(to_game[:25].encode())
        os.kill(pid, signal.SIGUSR2)
        self.assertTrue(wait_until(lambda: STATE_VARIABLE in environment_of(pid), 10), self.output())
        game.send_raw((to_chat[20:] + "\n").encode())
        link.send_raw((to_game[25:] + "\n").encode())
        first, took_over = tervan.wait_for(TOOK_OVER, timeout=15)
        self.assertEqual(took_over.group(1), "1")
        tervan.wait_for(r"^Handing over to .*tervan \(1 game servers\)\.$")
        self.assertTrue(self.wol.wait_for(lambda: to_chat in link.lines, 5), self.output())
        self.assertTrue(game.read_until(lambda data: (to_game + "\n").encode() in data, 5), self.output())
        self.assertEqual([line for line in link.lines if "partial" in line], [to_chat])
        self.assertEqual([line for line in game.lines() if "partial" in line], [to_game])

        # A flood each way that its receiver does not read: once tervan holds bytes of it in its queue,
        # a hand-over; every line then arrives once, in order. One direction at a time: while the game
        # server does not take what waits for it, tervan does not read it either.
        tervan_game = ((TERVAN_HOST, self.port), game.sock.getsockname())
        tervan_chat = ((link.peer_ip, link.peer_port), link.sock.getsockname())

        link.pause_reading()
        game_sender = game.sock.dup()  # its own timeout: reading on the other object changes nothing
        self.addCleanup(game_sender.close)
        game_sender.settimeout(120)
        flood = Flood(game_sender.sendall, "GAMEOPT #%s :to chat %%06d" % NICK)
        self.addCleanup(flood.stop)

        def held_for_chat():
            taken = sum(len(line) + 1 for line in list(link.lines) if " :to chat " in line)
            return (flood.sent_bytes - queued_out(game.sock) - tcp_queues(*tervan_game)[1] -
                    tcp_queues(*tervan_chat)[0] - queued_in(link.sock) - taken)

        # Tervan stops reading a peer once the other's queue holds a block (16 KiB) that does not drain;
        # a line reader holds less than half of that: some waits in the queue.
        self.assertTrue(wait_until(lambda: held_for_chat() > HELD, 30),
                        "tervan holds %d bytes for the chat server" % held_for_chat())
        # This hand-over comes well after the first, and before the STARTG wait runs out.
        time.sleep(max(0.0, startg_sent + 6.0 - time.monotonic()))
        second, count = self.hand_over(after=first + 1)
        self.assertEqual(count, 1)
        link.resume_reading()
        flood.stop_soon()
        last_to_chat = "GAMEOPT #%s :to chat %06d" % (NICK, flood.lines_after_stop() - 1)
        self.assertTrue(self.wol.wait_for(lambda: last_to_chat in link.lines, 60), self.output())
        self.assertEqual(numbers_in(link.lines, r".* :to chat (\d+)"), list(range(flood.lines)))

        flood = Flood(link.send_raw, ":%s!u@h GAMEOPT #%s :to game %%06d" % (NICK, NICK))
        self.addCleanup(flood.stop)

        def held_for_game():
            return (flood.sent_bytes - queued_out(link.sock) - tcp_queues(*tervan_chat)[1] -
                    tcp_queues(*tervan_game)[0] - queued_in(game.sock))

        self.assertTrue(wait_until(lambda: held_for_game() > HELD, 30),
                        "tervan holds %d bytes for the game server" % held_for_game())
        third, count = self.hand_over(after=second + 1)
        self.assertEqual(count, 1)
        flood.stop_soon()
        while flood.running():  # its last block waits for the game server to read
            game.read_for(0.1)
        last_to_game = b"to game %06d\n" % (flood.lines_after_stop() - 1)
        self.assertTrue(game.read_until(lambda data: last_to_game in data, 60), self.output())
        self.assertEqual(numbers_in(game.lines(), r".* :to game (\d+)"), list(range(flood.lines)))

        # The STARTG wait ran on across the hand-overs: its fake answer comes ten seconds after the
        # STARTG line, not ten seconds after the one in its middle.
        watcher.join(60)
        self.assertTrue(fake_startg_logged, "no fake STARTG; output:\n" + self.output())
        self.assertLess(fake_startg_logged[0][1] - startg_sent, 14.0, "the STARTG wait started anew at a hand-over")
        self.assertTrue(game.read_until(lambda data: b" STARTG u :" in data, 5), self.output())
        self.assertEqual(len([line for line in game.lines() if " STARTG u :" in line]), 1)

        self.assert_relays_both_ways(game, link, "after the hand-overs")
        self.assertFalse(game.is_closed_by_peer(timeout=0.3), self.output())
        self.assert_one_login(link)
        self.assertEqual(tervan.pid(), pid)
        self.assertEqual(len([text for text in tervan.texts() if "WOL connection established" in text]), 1)
        self.finish()


class RelativeDirectoryTest(HandOverTestCase):

    def test_relative_directory_is_the_same_directory_after_a_hand_over(self):
        directory = os.path.join(self.workdir, "run")
        os.makedirs(directory)
        with open(os.path.join(directory, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))
        self.tervan = TervanProcess(directory, extra_env={"TERVAN_MEMLEAKS": "1"}, args=["--dir", "run"],
                                    cwd=self.workdir).start()
        self.addCleanup(self.tervan.stop)
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=15)
        game, link = self.linked_game_server(NICK)
        self.hand_over(after=0)
        self.assert_relays_both_ways(game, link, "in the same directory")
        # Tervan.log of the directory it runs in holds the lines of both images (written by the log's
        # own thread, so a line may reach the file a moment after the console).
        def log_text():
            with open(os.path.join(directory, "Tervan.log"), encoding="latin-1") as log:
                return log.read()
        wait_until(lambda: "Took over 1 game servers from the previous program." in log_text(), 10)
        text = log_text()
        self.assertIn("Handing over to ", text)
        self.assertIn("Took over 1 game servers from the previous program.", text)
        self.assertEqual(self.tervan.interrupt(timeout=10), 0, self.output())
        self.assertIn(LEAK_FREE_TEXT, leak_report(directory) or "no memleaks.log")


class FailedHandOverTest(HandOverTestCase):

    def test_program_file_that_cannot_run_leaves_the_old_program_serving(self):
        program = self.start_copied_tervan()
        pid = self.tervan.pid()
        game, link = self.linked_game_server(NICK)
        descriptors = open_descriptor_count(pid)
        os.chmod(program, stat.S_IRUSR | stat.S_IWUSR)
        os.kill(pid, signal.SIGUSR2)
        index, _ = self.tervan.wait_for(r"^Error: Unable to hand over to %s: execve failed: " % program)
        self.assertFalse(self.tervan.has(TOOK_OVER))
        self.assert_relays_both_ways(game, link, "after a failed hand-over")
        self.assertEqual(open_descriptor_count(pid), descriptors, "the state's descriptor was left open")
        other = self.raw_game_server("OtherHost")
        other.log_in()
        self.chat_link("OtherHost")

        # Once the file can run again, the next request hands over as usual.
        os.chmod(program, stat.S_IRWXU)
        _, count = self.hand_over(after=index + 1)
        self.assertEqual(count, 2)
        self.assert_relays_both_ways(game, link, "after the hand-over")
        self.assertEqual(self.tervan.pid(), pid)
        self.assertEqual(len(self.wol.links), 2, self.output())
        self.finish()

    def test_program_file_that_reads_another_state_leaves_the_old_program_serving(self):
        # Asked first, a program file that would not take the state over is never run in place.
        cases = [
            ("reads another version", "echo 2", r"it reads hand-over state version 2, this program writes version 1"),
            ("an older program without hand-over", "echo 'unknown option' >&2; exit 2",
             r"it does not read a hand-over state \(tervan --state-version failed\)"),
        ]
        program = self.start_copied_tervan()
        pid = self.tervan.pid()
        game, link = self.linked_game_server(NICK)
        real = program + "-real"
        shutil.copy2(program, real)
        after = 0
        for name, answer, why in cases:
            with self.subTest(name):
                script = program + ".new"
                with open(script, "w") as handle:
                    handle.write("#!/bin/sh\n"
                                 "if [ \"$1\" = --state-version ]; then %s; fi\n"
                                 "exec %s \"$@\"\n" % (answer, real))
                os.chmod(script, stat.S_IRWXU)
                os.rename(script, program)
                os.kill(pid, signal.SIGUSR2)
                after, _ = self.tervan.wait_for(r"^Error: Unable to hand over to %s: %s; this program goes on serving\.$"
                                                % (re.escape(program), why), after=after)
                after += 1
                self.assertFalse(self.tervan.has(TOOK_OVER))
                self.assert_relays_both_ways(game, link, "after a refused hand-over")
        self.assertEqual(self.tervan.pid(), pid)
        self.assertEqual(len(self.wol.links), 1, self.output())
        self.finish()

    def test_state_the_new_program_cannot_read_is_refused_and_the_ports_opened_anew(self):
        program = self.start_copied_tervan()
        pid = self.tervan.pid()
        game, link = self.linked_game_server(NICK)
        # The "upgraded" program file spoils one byte of the state before the real program reads it.
        real = program + "-real"
        shutil.copy2(program, real)
        script = program + ".new"
        with open(script, "w") as handle:
            handle.write("#!/bin/sh\n"
                         "printf X | dd of=/proc/$$/fd/$TERVAN_HANDOVER_STATE bs=1 seek=40 conv=notrunc 2>/dev/null\n"
                         "exec %s \"$@\"\n" % real)
        os.chmod(script, stat.S_IRWXU)
        os.rename(script, program)
        os.kill(pid, signal.SIGUSR2)
        index, _ = self.tervan.wait_for(r"^Error: Unable to take over from the previous program: the state does not "
                                        r"match its checksum; its 3 sockets are closed")
        self.tervan.wait_for(r"^Ready to accept FDS connections\.$", after=index)
        self.assertTrue(game.is_closed_by_peer(timeout=5), "the game server was not disconnected")
        self.assertTrue(self.wol.wait_for(lambda: link.closed, 5), "the chat link was not closed")
        self.assertEqual(self.tervan.pid(), pid)
        self.assertFalse(self.tervan.has(TOOK_OVER))
        newcomer, newcomer_link = self.linked_game_server("NewHost")
        self.assert_relays_both_ways(newcomer, newcomer_link, "after a refused state")
        self.finish()
