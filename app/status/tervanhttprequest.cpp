// tervanhttprequest.cpp - checks a request head: "GET /path HTTP/1.x", header lines, a blank line.
#include "tervanhttprequest.h"

#include <algorithm>
#include <cctype>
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

// A method is a token: letters, digits and a few marks (RFC 9110); anything else is no request.
bool IsToken(const std::string& text)
{
    static const std::string marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || marks.find(c) != std::string::npos;
    });
}

std::string TrimBlanks(const std::string& text)
{
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool SameIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && !b[i];
}

// An absolute-form target ("http://host:port/path", which a server must accept) becomes its path,
// with the authority given back; any other target is left as it is. False for a malformed one.
bool TakeAbsoluteForm(std::string& target, std::string& authority)
{
    static const char scheme[] = "http://";
    const std::size_t schemeLength = sizeof(scheme) - 1;
    if (target.size() < schemeLength || !SameIgnoringCase(target.substr(0, schemeLength), scheme))
        return true;
    const std::size_t pathStart = target.find_first_of("/?", schemeLength);
    authority = target.substr(schemeLength, pathStart - schemeLength);
    if (authority.empty() || authority.find('@') != std::string::npos)
        return false;
    target = pathStart == std::string::npos ? "/" : target.substr(pathStart);
    if (target[0] == '?')
        target = "/" + target;
    return true;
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
        m_state = m_head.find('\n') == std::string::npos ? State::UriTooLong : State::TooLarge;
    else
        m_state = CheckStart();
    return m_state;
}

// A client that speaks something else (a TLS handshake, lines ended by CR alone) is told at once,
// instead of holding a place until its time is up.
TervanHttpRequest::State TervanHttpRequest::CheckStart() const
{
    const std::size_t methodEnd = std::min(m_head.find(' '), m_head.size());
    if (!IsToken(m_head.substr(0, methodEnd)) && !(methodEnd == 0 && m_head.empty()))
        return State::BadRequest;
    for (std::size_t cr = m_head.find('\r'); cr != std::string::npos; cr = m_head.find('\r', cr + 1)) {
        if (cr + 1 < m_head.size() && m_head[cr + 1] != '\n')
            return State::BadRequest;
    }
    return State::Incomplete;
}

TervanHttpRequest::State TervanHttpRequest::Parse(std::size_t headLength)
{
    std::vector<std::string> lines = SplitLines(m_head.substr(0, headLength));
    if (lines.empty())
        return State::BadRequest;
    const std::string& requestLine = lines[0];
    if (HasControlCharacters(requestLine))
        return State::BadRequest;
    std::size_t firstBlank = requestLine.find(' ');
    std::size_t secondBlank = firstBlank == std::string::npos ? firstBlank : requestLine.find(' ', firstBlank + 1);
    if (secondBlank == std::string::npos)
        return State::BadRequest;
    std::string method = requestLine.substr(0, firstBlank);
    std::string target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    std::string version = requestLine.substr(secondBlank + 1);
    std::string authority;
    if (!TakeAbsoluteForm(target, authority))
        return State::BadRequest;
    if (!IsToken(method) || target.empty() || target[0] != '/' || (version != "HTTP/1.0" && version != "HTTP/1.1"))
        return State::BadRequest;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!ReadHeaderLine(lines[i]))
            return State::BadRequest;
    }
    if (method != "GET")
        return State::NotGet;
    if (!authority.empty())
        m_host = authority; // the target's authority counts, whatever Host says
    m_path = target.substr(0, target.find('?'));
    return State::Get;
}

// "Name: value", the name a run of visible characters without blanks. A second Host is refused:
// which of the two counts would be a guess.
bool TervanHttpRequest::ReadHeaderLine(const std::string& line)
{
    std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || HasControlCharacters(line))
        return false;
    std::string name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string::npos)
        return false;
    if (!SameIgnoringCase(name, "Host"))
        return true;
    if (m_hasHost)
        return false;
    m_hasHost = true;
    m_host = TrimBlanks(line.substr(colon + 1));
    return true;
}
