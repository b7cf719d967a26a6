// tervanstatussettings.cpp - the strict readings of StatusPort and StatusIP.
#include "tervanstatussettings.h"

#include "tervanlog.h"

namespace {

// Digits only, at most maxDigits of them; the value goes to number.
bool ParseDigits(const char* text, unsigned length, unsigned maxDigits, long& number)
{
    // The digit limit is what keeps the sum from overflowing: the callers allow five or three
    // digits, so it stays at or below 99999 and their range checks see the true value. An empty
    // text is refused too.
    if (length == 0 || length > maxDigits)
        return false;
    number = 0;
    for (unsigned i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + (text[i] - '0');
    }
    return true;
}

const char* TextOf(const aString& text)
{
    // A text without a buffer becomes an empty string, so the %s of the log lines and the pointer
    // arithmetic of the callers never get null.
    return text.GetBuffer() ? text.GetBuffer() : "";
}

} // namespace

bool ParseStatusPort(const aString& text, int& port)
{
    long number = 0;
    // Five digits still allow 65536 to 99999, hence the second check. "00080" is taken as 80, and
    // port is written only on success.
    if (!ParseDigits(TextOf(text), text.GetLength(), 5, number) || number > 65535)
        return false;
    port = static_cast<int>(number);
    return true;
}

bool IsDottedAddress(const aString& text)
{
    const char* start = TextOf(text);
    const char* end = start + text.GetLength();
    for (int part = 0; part < 4; ++part) {
        const char* dot = start;
        while (dot < end && *dot != '.')
            ++dot;
        long number = 0;
        const unsigned digits = static_cast<unsigned>(dot - start);
        if (!ParseDigits(start, digits, 3, number) || number > 255)
            return false;
        if (digits > 1 && *start == '0') // "010": the system's own reading would take it for octal (8)
            return false;
        // "1.2.3" fails at its third part, where no dot follows; "1.2.3.4." fails at its fourth,
        // where one does.
        if ((part < 3) != (dot < end)) // three dots, none at the end
            return false;
        start = dot + 1;
    }
    return true;
}

StatusSettingsRefusals ReadStatusSettings(const aString& portText, const aString& ipText, int& port, aString& ip)
{
    // Each text is judged alone: a bad port does not stop a good address from being taken.
    StatusSettingsRefusals refusals;
    int newPort = 0;
    if (ParseStatusPort(portText, newPort))
        port = newPort;
    else
        refusals.port = true;
    if (IsDottedAddress(ipText))
        ip = ipText;
    else
        refusals.ip = true;
    return refusals;
}

void LogStatusSettingsRefusals(StatusSettingsRefusals refusals, const aString& portText, const aString& ipText,
                               int port, const aString& ip)
{
    if (refusals.port)
        LogMessage("Error: StatusPort \"%s\" is not a whole number from 0 to 65535; keeping %d.", TextOf(portText),
                   port);
    if (refusals.ip)
        LogMessage("Error: StatusIP \"%s\" is not a dotted address such as 127.0.0.1; keeping %s.", TextOf(ipText),
                   TextOf(ip));
}
