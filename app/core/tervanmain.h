// tervanmain.h - the program: start-up, frame loop and orderly shutdown.
#pragma once

// Runs Tervan until a quit request; returns 0 after an orderly shutdown.
int TervanMain();
