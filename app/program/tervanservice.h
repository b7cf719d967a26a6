// tervanservice.h - Tervan as a system service: registering it, removing it, and running under the
// service manager (Windows); elsewhere the options answer that the system's own service manager is used.
#pragma once

// Registers the service that starts Tervan at boot in `directory` (null: the program's own
// directory). Reports the outcome on the console; returns the exit status.
int InstallTervanService(const char* directory);

// Stops the service if it runs, then unregisters it. Reports on the console; returns the exit status.
int RemoveTervanService();

// Runs the relay for the service manager until it asks the service to stop, with the event log in
// Tervan.log only; the working directory is already the service's. Returns the exit status.
int RunTervanService();

// The usage lines of the service options, each ending in a line feed; empty where there are none.
const char* ServiceUsageSynopsis();
const char* ServiceUsageOptions();
