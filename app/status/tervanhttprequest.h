// tervanhttprequest.h - reads the head of one HTTP/1.x request, as the status server accepts it: GET only.
#pragma once

#include <string>

class TervanHttpRequest {
public:
    // A head longer than this (request line, header lines and the blank line) is refused.
    static constexpr std::size_t MaxHeadBytes = 8 * 1024;

    enum class State { Incomplete, Get, Malformed };

    // Adds received bytes; returns the state after them. Bytes after a complete head are ignored.
    State Add(const char* data, std::size_t length);
    State GetState() const { return m_state; }
    // The path of a complete GET, without its query.
    const std::string& GetPath() const { return m_path; }

private:
    State Parse(std::size_t headLength);
    static bool IsHeaderLine(const std::string& line);

    std::string m_head;
    std::string m_path;
    State m_state = State::Incomplete;
};
