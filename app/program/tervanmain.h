// tervanmain.h - the program: start-up, frame loop and orderly shutdown.
#pragma once

// Where the event log goes besides Tervan.log.
enum class TervanOutput {
    Console,     // the console of the operator who started it; its control events ask it to quit
    LogFileOnly, // no console (a service): the service manager asks it to quit
};

// Runs Tervan until a quit request; returns 0 after an orderly shutdown.
int TervanMain(TervanOutput output = TervanOutput::Console);
