// astringarray.cpp - the string list used by all program code.
#include "astringarray.h"

aStringArray::~aStringArray() = default;
