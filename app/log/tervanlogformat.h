// tervanlogformat.h - forms the text of a log line: the program's format with the arguments made safe to show.
#pragma once

#include <cstdarg>
#include <string>


// A formatted log message and what the repeat limiter tells messages apart by.
struct TervanLogText {
    std::string text;
    unsigned long long message = 0; // the format: which message this is, whatever its arguments
    // The first text argument (the nickname or address it concerns) and the numbers before it; all
    // the numbers when there is no text argument (the port of "Unable to bind to port").
    unsigned long long source = 0;
};

// Text arguments (%s, %c) are where other parties' bytes come in: nicknames, lines, host names.
// Each is written with its control bytes (below 0x20, and 0x7f) as \xNN, so that they cannot move
// the cursor, set a terminal's title or start a forged log line, and is cut after PeerTextLimit
// bytes with a note of its whole length. The format's own text, line breaks included, is kept.
class TervanLogFormat {
public:
    static constexpr unsigned PeerTextLimit = 400;

    // Formats printf-style: flags, width, precision (also *), the length modifiers hh h l ll j z t L
    // and the conversions d i u o x X c s p f F e E g G a A %. Anything else is written as it stands.
    static void Format(TervanLogText& out, const char* format, va_list arguments);
    // Appends text (length bytes) escaped and cut as a text argument is.
    static void AppendPeerText(std::string& out, const char* text, size_t length);
};
