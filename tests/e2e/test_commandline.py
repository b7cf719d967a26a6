"""The command line of the real program: help, version, unknown arguments, --dir and --check-config."""

import os
import re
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

    def test_check_config_reads_a_file_as_a_start_would_and_answers_with_its_exit_status(self):
        good = config_text(self.wol.list_port, allow=["10.0.0.*"])
        crowded = "Tervan {\n    AllowFdsIP {\n" + "        10.0.0.1;\n" * 16384 + "    };\n};\n"
        cut_at = good.index("        10.0.0.*")
        # (case, Tervan.cfg or None for none, exit status, lines expected in this order)
        cases = [
            ("good", good, 0,
             [r"^Current settings:$", r"^XWIS server IP: 127\.0\.0\.2$", r"^Fake ping: Yes$", r"^Allowed IP items: 1$",
              r"^Tervan would use Tervan\.cfg\.$"]),
            ("unknown key", good.replace("    WriteLog 1\n", "    WriteLog 1\n    AllowFdsIPs 10.0.0.1\n"), 0,
             [r'^WARNING: Tervan\.cfg line 10: unknown key "AllowFdsIPs"; it is ignored\.$', r"^Current settings:$",
              r"^Tervan would use Tervan\.cfg \(1 problem above\)\.$"]),
            ("a comment after a switch", good.replace("    FakePing 1\n", "    FakePing 0; // off\n"), 0,
             [r'^WARNING: Tervan\.cfg line 8: FakePing "0; // off" is neither 0 nor 1, so FakePing is on; it holds "//"',
              r"^Fake ping: Yes$", r"^Tervan would use Tervan\.cfg \(1 problem above\)\.$"]),
            ("cut short", good[:cut_at], 1,
             [r"^Error: Tervan\.cfg ends inside a section \(cut short or still being written\)\.$",
              r"^Error: Tervan\.cfg line 10: the section that opens here is never closed\.$",
              r"^Tervan would not use Tervan\.cfg: a start stops with an error, and a running Tervan keeps its "
              r"current settings\.$"]),
            ("no Tervan section", good.replace("Tervan {", "Relay {"), 1,
             [r"^Error: Tervan\.cfg has no Tervan section\.$", r"^Tervan would not use Tervan\.cfg"]),
            ("too many entries", crowded, 1,
             [r"^Error: Tervan\.cfg holds more than 16384 entries\.$", r"^Tervan would not use Tervan\.cfg"]),
            ("missing", None, 1,
             [r"^Error: Tervan\.cfg does not exist\.$", r"^Tervan would not use Tervan\.cfg: there is none"]),
        ]
        path = os.path.join(self.workdir, "Tervan.cfg")
        for name, config, code, expected in cases:
            with self.subTest(name):
                if os.path.exists(path):
                    os.remove(path)
                if config is not None:
                    with open(path, "w") as handle:
                        handle.write(config)
                returncode, out, err = run("--check-config", "--dir", self.workdir)
                self.assertEqual(returncode, code, out + err)
                lines = out.splitlines()
                index = 0
                for pattern in expected:
                    found = [i for i in range(index, len(lines)) if re.search(pattern, lines[i])]
                    self.assertTrue(found, "no /%s/ in order in:\n%s" % (pattern, out))
                    index = found[0] + 1
                self.assertEqual(code == 0, "Current settings:" in lines, out)
        # A file named on the command line (a relative name is taken in DIR), read the same way.
        with open(os.path.join(self.workdir, "new.cfg"), "w") as handle:
            handle.write(good[:cut_at])
        for arguments in (["--check-config", os.path.join(self.workdir, "new.cfg")],
                          ["--check-config", "--dir", self.workdir, "new.cfg"]):
            with self.subTest(arguments=arguments):
                returncode, out, _ = run(*arguments)
                self.assertEqual(returncode, 1, out)
                self.assertRegex(out, r"(?m)^Error: \S*new\.cfg ends inside a section")
        # Nothing ran: no request to the server-list host, no port, no Tervan.log.
        self.assertEqual(self.wol.list_requests, [])
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "Tervan.log")), "the check wrote Tervan.log")


if __name__ == "__main__":
    unittest.main()
