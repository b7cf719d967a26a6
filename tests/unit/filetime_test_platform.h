// filetime_test_platform.h - sets a file's modification time exactly, for the reload tests.
#pragma once

// Sets the last write time of the file to seconds since 1970 (negative: before) plus nanoseconds,
// rounded down to what the file system keeps; false when it cannot.
bool SetFileWriteTime(const char* name, long long seconds, long nanoseconds);
