// asocketconnect.cpp - time-limited, stoppable connects: the look-up and the connect run on workers the caller need not wait for.
#include "asocketconnect.h"

#include <cstring>

#include "aplatform.h"
#include "asocketsystem.h"
#include "athread.h"

namespace {

// How often a wait looks at its worker and at the stop flag.
const unsigned PollMilliseconds = 5;
// Longer names are not valid host names; they are reported as not found.
const size_t LongestHostName = 255;
// Enough for a look-up or a connect; small, as a look-up that hangs leaves its thread behind.
const unsigned WorkerStackBytes = 256 * 1024;

bool StopSet(const std::atomic<bool>* stop)
{
    return stop && stop->load();
}

// Runs the blocking connect on a worker so that the caller can stop waiting for it.
class ConnectWorker : public aThread {
public:
    ConnectWorker(aSocketTCP& socket, const aSocketAddress& address)
        : m_socket(socket)
        , m_address(address)
    {
        SetStackSize(WorkerStackBytes);
    }

    int Run(int) override { return m_socket.Connect(m_address) ? 1 : 0; }

private:
    aSocketTCP& m_socket;
    const aSocketAddress& m_address;
};

// Runs one name look-up on a worker. Everything it writes lives in the object itself, so a caller
// that stops waiting can leave the object (and the thread) behind.
class LookUpWorker : public aThread {
public:
    explicit LookUpWorker(const char* name)
    {
        SetStackSize(WorkerStackBytes);
        std::memcpy(m_name, name, std::strlen(name) + 1);
        m_ip[0] = '\0';
    }

    int Run(int) override
    {
        aSocketSystem::StartLibrary();
        bool found = aSocketSystem::LookUpHost(m_name, m_ip);
        aSocketSystem::ReleaseLibrary();
        return found ? 1 : 0;
    }

    const char* GetIP() const { return m_ip; }

private:
    char m_name[LongestHostName + 1];
    char m_ip[aSocketAddress::IPSize];
};

enum LookUpResult { LookUpFound, LookUpNotFound, LookUpStopped };

LookUpResult LookUp(const char* name, char (&ip)[aSocketAddress::IPSize], const std::atomic<bool>& stop)
{
    if (aSocketSystem::ParseDotted(name, ip))
        return LookUpFound;
    // No name, nothing to look up (an unset address must not ask the resolver about "").
    if (!*name || std::strlen(name) > LongestHostName)
        return LookUpNotFound;
    // Plain new, outside the tracked allocator: a worker left behind at a stop is never freed.
    LookUpWorker* worker = new LookUpWorker(name);
    worker->Start(0);
    bool found;
    if (worker->StartFailed()) {
        found = worker->Run(0) == 1;
    } else {
        worker->Go();
        while (worker->IsRunning() && !stop.load())
            aSleepMilliseconds(PollMilliseconds);
        if (worker->IsRunning())
            return LookUpStopped; // the worker still writes into its object: leave both to it
        found = worker->Wait() == 1;
    }
    if (found)
        std::memcpy(ip, worker->GetIP(), sizeof(ip));
    delete worker;
    return found ? LookUpFound : LookUpNotFound;
}

} // namespace

bool aConnectWithin(aSocketTCP& socket, const aSocketAddress& address, long long limitMilliseconds, int& error,
                    const std::atomic<bool>* stop)
{
    ConnectWorker worker(socket, address);
    worker.Start(0);
    if (worker.StartFailed()) {
        bool connected = socket.Connect(address);
        error = connected ? aSocketErrorNone : socket.TakeLastError();
        return connected;
    }
    worker.Go();
    const long long deadline = aMonotonicMilliseconds() + limitMilliseconds;
    while (worker.IsRunning() && aMonotonicMilliseconds() < deadline && !StopSet(stop))
        aSleepMilliseconds(PollMilliseconds);
    bool cutShort = worker.IsRunning();
    if (cutShort)
        socket.Interrupt();
    bool connected = worker.Wait() == 1 && !cutShort;
    error = socket.TakeLastError();
    if (cutShort)
        error = StopSet(stop) ? aSocketInterrupted : aSocketTimedOut;
    return connected;
}

aConnectOutcome aConnectToHost(aSocketTCP& socket, const aString& host, unsigned short port,
                               long long limitMilliseconds, const std::atomic<bool>& stop, int& error)
{
    error = aSocketInterrupted;
    if (stop.load())
        return aConnectStopped;
    char ip[aSocketAddress::IPSize];
    const char* name = host.GetBuffer() ? host.GetBuffer() : "";
    LookUpResult lookUp = LookUp(name, ip, stop);
    if (lookUp == LookUpStopped)
        return aConnectStopped;
    if (lookUp == LookUpNotFound) {
        error = aSocketErrorNone;
        return aConnectUnresolved;
    }
    if (aConnectWithin(socket, aSocketAddress(aString(ip), port), limitMilliseconds, error, &stop))
        return aConnectDone;
    return error == aSocketInterrupted && stop.load() ? aConnectStopped : aConnectFailed;
}
