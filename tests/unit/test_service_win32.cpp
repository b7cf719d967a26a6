// Tests of the Windows service's command line: the paths that the service manager passes back to
// tervan arrive whole, as Windows itself splits the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h> // after windows.h, which it builds on

#include "tervanservice_win32.h"

namespace {

// Splits a command line as Windows does for a program's arguments.
std::vector<std::string> SplitAsWindowsDoes(const std::string& line)
{
    std::wstring wide(line.begin(), line.end()); // the cases are ASCII
    int count = 0;
    LPWSTR* parts = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> result;
    for (int i = 0; parts && i < count; ++i) {
        std::wstring part = parts[i];
        result.emplace_back(part.begin(), part.end());
    }
    LocalFree(parts);
    return result;
}

TEST(ServiceWin32, TheServiceCommandLineGivesBackTheProgramAndTheDirectoryWhole)
{
    struct Case {
        const char* program;
        const char* directory;
    };
    const Case cases[] = {
        {"C:\\Tervan\\tervan.exe", "C:\\Tervan"},
        {"C:\\Program Files\\Tervan Relay\\tervan.exe", "D:\\game servers\\relay one"},
        {"C:\\Tervan\\tervan.exe", "C:\\"},                     // a root ends in a backslash
        {"C:\\Tervan\\tervan.exe", "\\\\host\\share\\dir\\\\"}, // backslashes before the closing quote
        {"C:\\Tervan\\tervan.exe", "C:\\odd \"quoted\" name"},
        {"C:\\Tervan\\tervan.exe", "C:\\odd\\\\\"name"},
        {"C:\\Tervan\\tervan.exe", "C:\\tab\tand  two blanks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        const std::string line = ServiceCommandLine(c.program, c.directory);
        const std::vector<std::string> expected = {c.program, "--service", "--dir", c.directory};
        EXPECT_EQ(SplitAsWindowsDoes(line), expected) << line;
    }
}

} // namespace
