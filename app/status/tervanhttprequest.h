// tervanhttprequest.h - reads the head of one HTTP/1.x request, as the status server accepts it: GET only.
#pragma once

#include <string>

class TervanHttpRequest {
public:
    // A head longer than this (request line, header lines and the blank line) is refused.
    static constexpr std::size_t MaxHeadBytes = 8 * 1024;

    // Get: a whole GET head. BadRequest: not a request head (400). NotGet: a well-formed request
    // with another method (405). TooLarge: the head passed MaxHeadBytes (431).
    enum class State { Incomplete, Get, BadRequest, NotGet, TooLarge };

    // Adds received bytes; returns the state after them. Bytes after a complete head are ignored.
    State Add(const char* data, std::size_t length);
    State GetState() const { return m_state; }
    // The path of a complete GET, without its query.
    const std::string& GetPath() const { return m_path; }
    // The value of the Host header without surrounding blanks; empty when there was none.
    const std::string& GetHost() const { return m_host; }

private:
    State Parse(std::size_t headLength);
    // Takes one header line; false when it is not "Name: value" or repeats Host.
    bool ReadHeaderLine(const std::string& line);

    std::string m_head;
    std::string m_path;
    std::string m_host;
    bool m_hasHost = false;
    State m_state = State::Incomplete;
};
