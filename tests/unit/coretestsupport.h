// coretestsupport.h - helpers for the process-core tests: a scratch working directory, file access,
// captured log lines, and the clean-up of the registry and the process-wide pointers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tervanframemanager.h"
#include "tervanlistener.h"
#include "tervansettings.h"
#include "tervanconnectworker.h"
#include "tervanlog.h"
#include "tervanloop.h"

namespace coretest {

// Makes a fresh directory the working directory for the object's lifetime, then goes back and removes it.
class ScratchDirectory {
public:
    ScratchDirectory()
        : m_previous(std::filesystem::current_path())
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_path = std::filesystem::temp_directory_path() / ("tervan-core-" + std::to_string(random()));
            if (std::filesystem::create_directory(m_path))
                break;
        }
        std::filesystem::current_path(m_path);
    }

    ~ScratchDirectory()
    {
        std::filesystem::current_path(m_previous);
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

inline bool FileExists(const std::string& name)
{
    return std::filesystem::is_regular_file(name);
}

inline std::string ReadWholeFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::string& name, const std::string& text)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

// Splits at line feeds; a text that ends with one gives no empty last element.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Console log lines without their "[hh:mm:ss] " prefix (lines without it are kept whole).
inline std::vector<std::string> StripConsoleTimes(const std::string& output)
{
    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(output)) {
        bool stamped = line.size() >= 11 && line[0] == '[' && line[3] == ':' && line[6] == ':' && line[9] == ']' &&
                       line[10] == ' ';
        texts.push_back(stamped ? line.substr(11) : line);
    }
    return texts;
}

// Deletes every registered object and forgets the process-wide pointers, as a fresh process has them.
inline void ResetProcessObjects()
{
    ShutdownAllObjects();
    TervanConnectWorker::ReapReleasedWithin(10000); // the next test starts without workers of this one
    CloseEventLog(); // the next test logs in a directory of its own
    g_settings = nullptr;
    g_listener = nullptr;
    g_frameManager = nullptr;
    g_quit = false;
}

} // namespace coretest
