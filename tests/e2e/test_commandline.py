"""The command line of the real program: help, version, unknown arguments and --dir."""

import os
import subprocess
import tempfile
import unittest

from harness import TervanProcess, TervanTestCase, config_text, tervan_binary, tervan_launcher

USAGE_START = "Usage: tervan [--dir DIR]"


def run(*arguments):
    done = subprocess.run(tervan_launcher() + [tervan_binary()] + list(arguments), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


class CommandLineTest(TervanTestCase):

    def test_options_that_answer_and_exit(self):
        cases = [
            (["--help"], 0, USAGE_START, ""),
            (["-h"], 0, USAGE_START, ""),
            (["--version"], 0, "Tervan 0.2.2", ""),
            (["--bogus"], 2, "", "tervan: unknown argument: --bogus"),
            (["--dir"], 2, "", "tervan: a directory must follow: --dir"),
            (["--dir", os.path.join(self.workdir, "missing")], 2, "", "tervan: cannot run in "),
        ]
        for arguments, code, out_start, err_start in cases:
            with self.subTest(arguments=arguments):
                returncode, out, err = run(*arguments)
                self.assertEqual(returncode, code, out + err)
                self.assertTrue(out.startswith(out_start), out)
                self.assertTrue(err.startswith(err_start), err)
                if code == 2 and arguments != ["--dir", os.path.join(self.workdir, "missing")]:
                    self.assertIn(USAGE_START, err)
                if arguments == ["--version"]:
                    self.assertEqual(out.strip(), "Tervan 0.2.2")
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "Tervan.log")), "an answering option ran the relay")

    def test_dir_runs_in_the_given_directory(self):
        with open(os.path.join(self.workdir, "Tervan.cfg"), "w") as handle:
            handle.write(config_text(self.wol.list_port))
        elsewhere = tempfile.mkdtemp(prefix="tervan-e2e-cwd-")
        self.addCleanup(os.rmdir, elsewhere)
        tervan = TervanProcess(self.workdir, args=["--dir", self.workdir], cwd=elsewhere).start()
        self.addCleanup(tervan.stop)
        tervan.wait_for(r"^Ready to accept FDS connections\.$")
        self.assertEqual(tervan.interrupt(), 0)
        with open(os.path.join(self.workdir, "Tervan.log"), encoding="latin-1") as handle:
            self.assertIn("Ready to accept FDS connections.", handle.read())
        self.assertEqual(os.listdir(elsewhere), [], "the start directory was written to")


if __name__ == "__main__":
    unittest.main()
