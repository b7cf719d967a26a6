// tervancrashstore_win32.cpp - Windows has no descriptor store: a service that ends is started again with nothing.
#include "tervancrashstoreplatform.h"

std::vector<TervanStoredDescriptor> TakePassedDescriptors()
{
    return {};
}

TervanStateHandle OpenRecordFile(std::string& why)
{
    why = "Windows has no descriptor store";
    return 0;
}

bool RewriteRecordFile(TervanStateHandle, const std::string&, std::string& why)
{
    why = "Windows has no descriptor store";
    return false;
}

bool ReadRecordFile(TervanStateHandle, std::string& bytes, std::string& why)
{
    bytes.clear();
    why = "Windows has no descriptor store";
    return false;
}

bool IsPassedSocket(TervanStateHandle)
{
    return false;
}

void ClosePassedDescriptor(TervanStateHandle) {}
