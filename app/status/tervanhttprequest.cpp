// tervanhttprequest.cpp - checks a request head: "GET /path HTTP/1.x", header lines, a blank line.
#include "tervanhttprequest.h"

#include <algorithm>
#include <vector>

namespace {

// The head ends at the first empty line; lines end in CR LF or a bare LF.
std::size_t FindHeadEnd(const std::string& text)
{
    std::size_t position = 0;
    while ((position = text.find('\n', position)) != std::string::npos) {
        std::size_t next = position + 1;
        if (next < text.size() && text[next] == '\n')
            return next + 1;
        if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n')
            return next + 2;
        position = next;
    }
    return std::string::npos;
}

// Splits the head into lines without their CR LF or LF; the empty last line is left out.
std::vector<std::string> SplitLines(const std::string& head)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t feed = head.find('\n', start);
        std::size_t end = feed;
        if (end > start && head[end - 1] == '\r')
            --end;
        if (end > start)
            lines.push_back(head.substr(start, end - start));
        start = feed + 1;
    }
    return lines;
}

bool HasControlCharacters(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; });
}

} // namespace

TervanHttpRequest::State TervanHttpRequest::Add(const char* data, std::size_t length)
{
    if (m_state != State::Incomplete)
        return m_state;
    // Only what can still belong to the head is kept; the limit decides the rest.
    std::size_t room = MaxHeadBytes + 1 - m_head.size();
    m_head.append(data, std::min(length, room));
    std::size_t headLength = FindHeadEnd(m_head);
    if (headLength != std::string::npos && headLength <= MaxHeadBytes)
        m_state = Parse(headLength);
    else if (m_head.size() > MaxHeadBytes)
        m_state = State::Malformed;
    return m_state;
}

TervanHttpRequest::State TervanHttpRequest::Parse(std::size_t headLength)
{
    std::vector<std::string> lines = SplitLines(m_head.substr(0, headLength));
    if (lines.empty())
        return State::Malformed;
    const std::string& requestLine = lines[0];
    if (HasControlCharacters(requestLine))
        return State::Malformed;
    std::size_t firstBlank = requestLine.find(' ');
    std::size_t secondBlank = firstBlank == std::string::npos ? firstBlank : requestLine.find(' ', firstBlank + 1);
    if (secondBlank == std::string::npos || requestLine.substr(0, firstBlank) != "GET")
        return State::Malformed;
    std::string target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    std::string version = requestLine.substr(secondBlank + 1);
    if (target.empty() || target[0] != '/' || (version != "HTTP/1.0" && version != "HTTP/1.1"))
        return State::Malformed;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!IsHeaderLine(lines[i]))
            return State::Malformed;
    }
    m_path = target.substr(0, target.find('?'));
    return State::Get;
}

// "Name: value", the name a run of visible characters without blanks.
bool TervanHttpRequest::IsHeaderLine(const std::string& line)
{
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || HasControlCharacters(line))
        return false;
    return std::none_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                        [](char c) { return c == ' ' || c == '\t'; });
}
