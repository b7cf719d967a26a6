// tervanhttprequest.h - reads the head of one HTTP/1.x request, as the status server accepts it: GET only.
#pragma once

#include <string>

class TervanHttpRequest {
public:
    // A head longer than this (request line, header lines and the blank line) is refused.
    static constexpr std::size_t MaxHeadBytes = 8 * 1024;

    // Get: a whole GET head. BadRequest: not a request head (400), told as soon as the bytes show it
    // (a TLS handshake, a line ended by CR alone). NotGet: a well-formed request with another method
    // (405). TooLarge: the header lines took the head past MaxHeadBytes (431). UriTooLong: the
    // request line alone did (414).
    enum class State { Incomplete, Get, BadRequest, NotGet, TooLarge, UriTooLong };

    // Adds received bytes; returns the state after them. Bytes after a complete head are ignored.
    State Add(const char* data, std::size_t length);
    State GetState() const { return m_state; }
    // The path of a complete GET, without its query.
    const std::string& GetPath() const { return m_path; }
    // The value of the Host header without surrounding blanks, or the authority of an absolute-form
    // target ("GET http://host:port/path"), which takes its place; empty when there was neither.
    const std::string& GetHost() const { return m_host; }

private:
    State Parse(std::size_t headLength);
    // BadRequest when the bytes so far cannot begin a request head, else Incomplete.
    State CheckStart() const;
    // Takes one header line; false when it is not "Name: value" or repeats Host.
    bool ReadHeaderLine(const std::string& line);

    std::string m_head;
    std::string m_path;
    std::string m_host;
    bool m_hasHost = false;
    State m_state = State::Incomplete;
};
