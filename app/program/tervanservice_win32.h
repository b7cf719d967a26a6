// tervanservice_win32.h - the service's command line as the service manager stores it, declared for tests.
#pragma once

#include <string>

// One argument as Windows programs read their command line back: in double quotes, with the
// backslashes before a quote (and before the closing quote) doubled, and a quote escaped.
std::string QuoteCommandLineArgument(const std::string& argument);

// The command line the service manager starts: the program, the service switch and its directory,
// each path quoted (paths with blanks are common: "C:\Program Files\...").
std::string ServiceCommandLine(const std::string& program, const std::string& directory);
