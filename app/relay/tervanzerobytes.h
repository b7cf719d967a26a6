// tervanzerobytes.h - removing zero bytes from received text.
#pragma once

// Zero bytes are no part of the line protocol; removing them in place keeps the text around them,
// which a zero-terminated copy would cut off. Returns the new length.
unsigned RemoveZeroBytes(char* bytes, unsigned length);
