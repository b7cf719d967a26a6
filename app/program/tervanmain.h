// tervanmain.h - the program: start-up, frame loop and orderly shutdown.
#pragma once

// Where the event log goes besides Tervan.log.
enum class TervanOutput {
    Console,     // the console of the operator who started it; its control events ask it to quit
    LogFileOnly, // no console (a service): the service manager asks it to quit
};

// Exit status of a start refused for its Tervan.cfg (one that is there but cannot be used).
const int TervanRefusedSettingsExitCode = 1;

// Runs Tervan until a quit request; returns 0 after an orderly shutdown, and
// TervanRefusedSettingsExitCode at once when Tervan.cfg is refused at start-up.
int TervanMain(TervanOutput output = TervanOutput::Console);
