// tervancrashstore_posix.cpp - the crash store on Linux: $LISTEN_FDS and $LISTEN_FDNAMES, a memfd for the record.
#include "tervancrashstoreplatform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tervandecimal.h"

namespace {

// The first descriptor the service manager passes.
const int FirstPassed = 3;
// Far above FileDescriptorStoreMax; a larger count is not believed.
const long long MostPassed = 1 << 20;

std::string SystemError(const char* call, int error)
{
    return std::string(call) + " failed: " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

std::vector<std::string> SplitNames(const char* text, size_t count)
{
    std::vector<std::string> names;
    const std::string all = text ? text : "";
    size_t start = 0;
    while (names.size() < count && start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        names.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    names.resize(count); // missing names stay empty: unknown, closed by the caller
    return names;
}

} // namespace

std::vector<TervanStoredDescriptor> TakePassedDescriptors()
{
    std::vector<TervanStoredDescriptor> passed;
    long long pid = 0;
    long long count = 0;
    const bool forUs = ParseWholeDecimal(std::getenv("LISTEN_PID"), pid) && pid == static_cast<long long>(getpid()) &&
                       ParseWholeDecimal(std::getenv("LISTEN_FDS"), count) && count > 0 && count <= MostPassed;
    const char* namesText = std::getenv("LISTEN_FDNAMES");
    const std::vector<std::string> names =
        forUs ? SplitNames(namesText, static_cast<size_t>(count)) : std::vector<std::string>();
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    for (size_t i = 0; i < names.size(); ++i) {
        const int descriptor = FirstPassed + static_cast<int>(i);
        // Passed without close-on-exec; a hand-over's exec keeps only what it names.
        const int flags = fcntl(descriptor, F_GETFD);
        if (flags < 0)
            continue;
        fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
        passed.push_back({names[i], static_cast<TervanStateHandle>(descriptor)});
    }
    return passed;
}

TervanStateHandle OpenRecordFile(std::string& why)
{
    const int descriptor = memfd_create("tervan-crash-record", MFD_CLOEXEC);
    if (descriptor < 0) {
        why = SystemError("memfd_create", errno);
        return 0;
    }
    return static_cast<TervanStateHandle>(descriptor);
}

bool RewriteRecordFile(TervanStateHandle file, const std::string& bytes, std::string& why)
{
    const int descriptor = static_cast<int>(file);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put =
            pwrite(descriptor, bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            why = SystemError("writing the crash record", put < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<size_t>(put);
    }
    // A shorter record than the last must not end in the last one's tail.
    if (ftruncate(descriptor, static_cast<off_t>(bytes.size())) != 0) {
        why = SystemError("ftruncate", errno);
        return false;
    }
    return true;
}

bool ReadRecordFile(TervanStateHandle file, std::string& bytes, std::string& why)
{
    bytes.clear();
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(static_cast<int>(file), buffer, sizeof(buffer), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = SystemError("reading the crash record", errno);
            return false;
        }
        if (got == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(got));
        offset += got;
    }
}

bool IsPassedSocket(TervanStateHandle handle)
{
    struct stat status {};
    return handle <= INT_MAX && fstat(static_cast<int>(handle), &status) == 0 && S_ISSOCK(status.st_mode);
}

void ClosePassedDescriptor(TervanStateHandle handle)
{
    if (handle <= 2 || handle > INT_MAX)
        return;
    // The manager holds a copy until it has read the removal: shut down, the peer sees the end at once
    // and a listening port can be bound anew now (for a file this fails, harmlessly).
    shutdown(static_cast<int>(handle), SHUT_RDWR);
    close(static_cast<int>(handle));
}
