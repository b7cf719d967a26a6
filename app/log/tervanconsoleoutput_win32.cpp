// tervanconsoleoutput_win32.cpp - console output on Windows: text-mode standard output, QuickEdit off.
#include "tervanconsoleoutput.h"

#include <cstdio>
#include <windows.h>

void PrepareConsoleOutput()
{
    // While the operator selects text in a QuickEdit console, every write to it waits. Without
    // QuickEdit a selection needs the window menu's "Mark", which the operator starts on purpose.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || input == nullptr || !GetConsoleMode(input, &mode))
        return; // no console (a pipe or a file): nothing can be selected
    mode |= ENABLE_EXTENDED_FLAGS; // needed for the QuickEdit bit to be taken
    mode &= ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE);
    SetConsoleMode(input, mode);
}

bool WriteToConsole(const char* bytes, unsigned length)
{
    // Text mode, so that each line ends in CR LF as on every Windows console.
    if (length > 0 && std::fwrite(bytes, 1, length, stdout) != length) {
        std::clearerr(stdout);
        return false;
    }
    if (std::fflush(stdout) != 0) {
        std::clearerr(stdout);
        return false;
    }
    return true;
}
