// asocketconnect.cpp - a TCP connect with a time limit: the connect runs on a worker that the caller can interrupt.
#include "asocketconnect.h"

#include "aplatform.h"
#include "athread.h"

namespace {

// How often the wait looks at its worker.
const unsigned ConnectPollMilliseconds = 5;

// Runs the blocking connect on a worker so that the caller can stop waiting for it.
class ConnectWorker : public aThread {
public:
    ConnectWorker(aSocketTCP& socket, const aSocketAddress& address)
        : m_socket(socket)
        , m_address(address)
    {
    }

    int Run(int) override { return m_socket.Connect(m_address) ? 1 : 0; }

private:
    aSocketTCP& m_socket;
    const aSocketAddress& m_address;
};

} // namespace

bool aConnectWithin(aSocketTCP& socket, const aSocketAddress& address, long long limitMilliseconds, int& error)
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
    while (worker.IsRunning() && aMonotonicMilliseconds() < deadline)
        aSleepMilliseconds(ConnectPollMilliseconds);
    bool timedOut = worker.IsRunning();
    if (timedOut)
        socket.Interrupt();
    bool connected = worker.Wait() == 1 && !timedOut;
    error = socket.TakeLastError();
    if (timedOut)
        error = aSocketTimedOut;
    return connected;
}
