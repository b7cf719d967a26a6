// tervandecimal.h - a whole decimal number read from the environment's text.
#pragma once

// True when the text is a decimal number and nothing else (no sign, no blanks) that fits `value`.
bool ParseWholeDecimal(const char* text, long long& value);
