"""One fault scenario under valgrind's memcheck: a game server that logs in, floods a little, sends hostile
bytes and resets, while its chat link is reset too. Memcheck must find no invalid access, no use of
uninitialised memory and no definite leak."""

import os
import re
import shutil
import unittest

from faultpeers import FaultTestCase
from harness import skip_loudly


class MemcheckTest(FaultTestCase):

    def test_relay_with_resets_and_hostile_bytes_is_clean_under_memcheck(self):
        valgrind = shutil.which("valgrind")
        if valgrind is None:
            skip_loudly(self, "valgrind is not installed (scripts/test.sh installs it as root)")
        report = os.path.join(self.workdir, "memcheck.txt")
        prefix = [valgrind, "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
                  "--errors-for-leak-kinds=definite", "--log-file=%s" % report]
        tervan = self.start_tervan(wait_ready=False, prefix=prefix)
        tervan.wait_for(r"^Ready to accept FDS connections\.$", timeout=60)

        game, link = self.linked_game_server("Checked")
        game.send_lines(["GAMEOPT #Checked :line %d" % number for number in range(500)])
        game.send_raw(b"GAMEOPT #Checked :zero\x00byte \xff\xfe\n" + b"x" * 70000 + b"\nGAMEOPT #Checked :end\n")
        self.assertTrue(self.wol.wait_for(lambda: "GAMEOPT #Checked :end" in link.lines, 20), self.output())
        link.send_raw(b":srv NOTE Checked :\x00\x80 hostile\n:srv NOTE Checked :end\n")
        self.assertTrue(game.read_until(lambda data: b":srv NOTE Checked :end" in data, 20), self.output())
        link.reset()
        tervan.wait_for(r"^\[Checked\] WOL disconnected; Error: 10054", timeout=20)
        game.reset()
        tervan.wait_for(r"^\[Checked\] FDS disconnected\. Disconnecting WOL\.\.\.$", timeout=20)

        exit_code = tervan.interrupt(timeout=60)
        with open(report) as handle:
            text = handle.read()
        self.assertEqual(exit_code, 0, text[-3000:])
        self.assertIn("Memcheck", text)
        self.assertRegex(text, r"ERROR SUMMARY: 0 errors")
        self.assertIsNone(re.search(r"definitely lost: [1-9]", text), text[-3000:])


if __name__ == "__main__":
    unittest.main()
