// testplatform.h - what the tests need to know about the platform they run on (testplatform_<os>.cpp).
#pragma once

// The line end that a text-mode stream writes for "\n": "\r\n" on Windows, "\n" elsewhere.
extern const char* const TextModeLineEnd;

// True when the Windows build runs under Wine, whose emulation differs from Windows in a few places
// that some tests look at; false on Windows itself and on every other platform.
bool RunningUnderWine();

// Sets an environment variable of this process (and of the processes it starts); null removes it.
void SetEnvironmentValue(const char* name, const char* value);

// For checks that a test leaves out under Wine while the rest of it runs: true under Wine, after
// printing which check is left out and why.
bool LeaveOutUnderWine(const char* check, const char* reason);
