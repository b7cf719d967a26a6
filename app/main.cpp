// main.cpp - entry point of Tervan; takes no command-line arguments.
#include "tervanmain.h"

int main()
{
    return TervanMain();
}
