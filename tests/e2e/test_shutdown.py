"""The orderly shutdown on a quit request: every chat link is told QUIT before it is closed, and
"Shutting down..." is the last line of Tervan.log."""

import os
import signal
import unittest

from harness import TervanTestCase, login_lines, running_under_wine

NICK = "E2eHost"


class ShutdownTest(TervanTestCase):

    def test_quit_requests_tell_every_chat_link_and_end_the_log(self):
        # Under Wine only SIGINT becomes a console event (Ctrl+C); Wine ends the process on the others.
        requests = [signal.SIGINT] if running_under_wine() else [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
        log_path = os.path.join(self.workdir, "Tervan.log")
        for request in requests:
            with self.subTest(request=request.name):
                if os.path.exists(log_path):
                    os.remove(log_path)
                tervan = self.start_tervan()
                game_servers = [self.connect_game_server("%s%d" % (NICK, n)) for n in range(2)]
                for fds in game_servers:
                    fds.send_lines(login_lines(fds.nick, fds.serial))
                    self.assertIsNotNone(fds.wait_for_line(lambda line: line.startswith(": 379 "), 10),
                                         "\n".join(tervan.lines))
                links = self.wol.links[-2:]

                tervan.process.send_signal(request)
                self.assertEqual(tervan.process.wait(timeout=30), 0)
                for link in links:
                    self.assertTrue(self.wol.wait_for(lambda: "QUIT" in link.lines, 10), link.lines)
                    self.assertEqual(link.lines[-1], "QUIT", link.nick)
                with open(log_path, encoding="latin-1") as handle:
                    logged = [line.split("] ", 1)[-1] for line in handle.read().splitlines()]
                self.assertEqual(logged[-1], "Shutting down...", logged[-5:])
                tervan.stop()
                for fds in game_servers:
                    fds.close()


if __name__ == "__main__":
    unittest.main()
