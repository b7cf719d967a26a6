"""The test command's configure and ctest steps (scripts/suite.sh), run against a two-line scratch
project: a build directory whose cache says TERVAN_TESTS=OFF is configured with the tests again, and
a run that finds no tests fails instead of passing."""

import os
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Registers one test only when TERVAN_TESTS is on, as the real project does.
SCRATCH_PROJECT = """cmake_minimum_required(VERSION 3.13)
project(scratch NONE)
option(TERVAN_TESTS "tests" ON)
option(TERVAN_WERROR "warnings" OFF)
enable_testing()
if(TERVAN_TESTS)
  add_test(NAME scratch_skip COMMAND sh -c "echo \\"test_it (scratch.Case.test_it) ... skipped 'a scratch reason'\\" >&2")
endif()
"""


def run_suite_step(source, build, step):
    """Runs one step of scripts/suite.sh in bash, as scripts/test.sh sources it."""
    script = 'suite_source=%s; source scripts/suite.sh; %s' % (source, step)
    return subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=REPO, capture_output=True, text=True,
                          timeout=120)


def cached_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as handle:
        for line in handle:
            if line.startswith(name + ":"):
                return line.strip().split("=", 1)[1]
    return None


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ctest"), "needs cmake and ctest on PATH")
class SuiteScriptTest(unittest.TestCase):

    def setUp(self):
        self.source = tempfile.mkdtemp(prefix="tervan-suite-src-")
        self.build = tempfile.mkdtemp(prefix="tervan-suite-build-")
        self.addCleanup(shutil.rmtree, self.source)
        self.addCleanup(shutil.rmtree, self.build)
        with open(os.path.join(self.source, "CMakeLists.txt"), "w") as handle:
            handle.write(SCRATCH_PROJECT)

    def test_a_cached_tests_off_is_overridden_and_skips_are_reported(self):
        # What the demo leaves behind in a shared build directory.
        subprocess.run(["cmake", "-S", self.source, "-B", self.build, "-DTERVAN_TESTS=OFF"], check=True,
                       capture_output=True)
        self.assertEqual(cached_value(self.build, "TERVAN_TESTS"), "OFF")
        result = run_suite_step(self.source, self.build,
                                'configure_suite %s && run_ctest %s && print_skips' % (self.build, self.build))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(cached_value(self.build, "TERVAN_TESTS"), "ON")
        self.assertRegex(result.stdout, r"Test #1: scratch_skip \.+ +Passed")
        self.assertIn("test_it (scratch.Case.test_it) ... skipped 'a scratch reason'", result.stdout)

    def test_a_run_without_tests_fails(self):
        subprocess.run(["cmake", "-S", self.source, "-B", self.build, "-DTERVAN_TESTS=OFF"], check=True,
                       capture_output=True)
        result = run_suite_step(self.source, self.build, 'run_ctest %s' % self.build)
        self.assertNotEqual(result.returncode, 0, "ctest found no tests and the step passed:\n" + result.stdout)
        self.assertIn("No tests were found", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
