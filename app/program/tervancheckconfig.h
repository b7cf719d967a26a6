// tervancheckconfig.h - `tervan --check-config`: a configuration file read as a start or a reload would
// read it, reported on standard output without running anything (no port, no Tervan.log).
#pragma once

// Exit statuses of the check.
const int CheckConfigUsableExitCode = 0;  // Tervan would use the file
const int CheckConfigRefusedExitCode = 1; // it would not: refused, or not there

// Reads the file (null: Tervan.cfg in the working directory) and prints every problem with its line,
// why the file would be refused if it would be, and otherwise the settings summary; returns the exit
// status.
int CheckTervanConfig(const char* fileName);
