// tervancrashstoreplatform.h - the system calls of the crash store: descriptors passed back at start, the record's memory file.
#pragma once

#include <string>
#include <vector>

#include "tervanconnectionstate.h"

struct TervanStoredDescriptor {
    std::string name;
    TervanStateHandle handle = 0;
};

// The descriptors that the service manager passed to this process at start ($LISTEN_FDS from 3 on,
// named by $LISTEN_FDNAMES, when $LISTEN_PID is this process). Forgets the variables, so nothing
// started later sees them; each descriptor closes across an exec.
std::vector<TervanStoredDescriptor> TakePassedDescriptors();

// A memory file for the record; 0 with the reason in why when none can be made.
TervanStateHandle OpenRecordFile(std::string& why);
// The whole file becomes bytes.
bool RewriteRecordFile(TervanStateHandle file, const std::string& bytes, std::string& why);
bool ReadRecordFile(TervanStateHandle file, std::string& bytes, std::string& why);

bool IsPassedSocket(TervanStateHandle handle);
// Ends a socket for every holder of it (the manager keeps a copy), then closes the descriptor.
void ClosePassedDescriptor(TervanStateHandle handle);
