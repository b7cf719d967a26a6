// memorytracker_test_platform.h - OS-specific helpers of the memory tracker tests.
#pragma once

#include <string>
#include <vector>

// Death-test predicate: the child ended at a breakpoint trap.
bool StoppedInDebugger(int exitStatus);

// Keeps a trapped child from leaving a core file behind.
void DisableCoreDumps();

// Runs this test binary in the directory with the arguments, with the environment variable set
// to the value (or removed when the value is null).
// Returns its exit code, or -1 when it could not be run or did not exit normally.
int RunTestBinary(const std::string& directory, const std::vector<std::string>& arguments,
                  const char* variable, const char* value);
