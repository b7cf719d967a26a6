// tervanstatussettings.h - reads StatusPort and StatusIP strictly: a bad value is an error line, never a guess.
#pragma once

#include "astring.h"

// True for a whole number from 0 to 65535 written in digits only; the number goes to port.
bool ParseStatusPort(const aString& text, int& port);
// True for four decimal numbers from 0 to 255 joined by dots ("127.0.0.1"): the only form the
// status address may take, so that choosing it never waits for a name look-up.
bool IsDottedAddress(const aString& text);

// Which of the two texts were not taken.
struct StatusSettingsRefusals {
    bool port = false;
    bool ip = false;
};

// Takes the texts of StatusPort and StatusIP into port and ip when they are valid; an invalid one
// leaves its current value and is marked in the answer.
StatusSettingsRefusals ReadStatusSettings(const aString& portText, const aString& ipText, int& port, aString& ip);

// Logs an error line for each refused text, naming the setting, its text and the value kept.
void LogStatusSettingsRefusals(StatusSettingsRefusals refusals, const aString& portText, const aString& ipText,
                               int port, const aString& ip);
