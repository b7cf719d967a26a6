// tervanserverlist.cpp - the server-list request, the time-limited read of its reply and the reply's parse.
#include "tervanserverlist.h"

#include "aplatform.h"
#include "asocketconnect.h"
#include "atoken.h"
#include "tervanglobals.h"
#include "tervanlog.h"
#include "tervansettings.h"
#include "tervanzerobytes.h"

namespace {

const char ServerListRequest[] =
    "verchk 32512 65556\n"
    "lobcount 3072\n"
    "whereto NoUser ZeroPw 3072 65573 0000000000000000000000\n"
    "QUIT\n";

const char UnresolvedAddress[] = "255.255.255.255";
const char ServerListEnd[] = ": 607";
const int ChatServerCode = 605;

const int ReceiveBufferSize = 1500;
// One receive waits at most this long; longer waits are several receives.
const long long LongestSingleWaitMicroseconds = 999999;

} // namespace

bool TervanServerList::Fetch(aString& reply)
{
    const aString& host = g_settings->ServerListHost;
    aSocketAddress serverList(host, static_cast<unsigned short>(g_settings->ServerListPort));
    if (serverList.GetIP() == UnresolvedAddress) {
        LogMessage("Error: Unable to resolve %s", host.GetBuffer());
        return false;
    }

    // Polled, so that each receive of the reply waits only as long as the time limit leaves.
    aSocketTCP wolList(aSocketBase::ModePolled);
    int error = aSocketErrorNone;
    if (!aConnectWithin(wolList, serverList, ConnectTimeLimitMilliseconds, error)) {
        LogMessage("Unable to connect to %s; Error: %d", host.GetBuffer(), error);
        return false;
    }
    wolList.Send(ServerListRequest, static_cast<int>(sizeof(ServerListRequest) - 1));
    reply = Receive(wolList);
    return true;
}

// Collects the reply until a received block holds the end marker, MaxReplyReceives receives have been
// made or the time limit has passed. The end marker counts only when one block holds it whole.
aString TervanServerList::Receive(aSocketTCP& wolList)
{
    aString msg;
    char buf[ReceiveBufferSize];
    const long long deadline = aMonotonicMilliseconds() + ReplyTimeLimitMilliseconds;
    for (int receives = 0; receives < MaxReplyReceives; ++receives) {
        long long waitMicroseconds = (deadline - aMonotonicMilliseconds()) * 1000;
        if (waitMicroseconds <= 0)
            break;
        if (waitMicroseconds > LongestSingleWaitMicroseconds)
            waitMicroseconds = LongestSingleWaitMicroseconds;

        buf[0] = 0;
        int received = wolList.Receive(buf, ReceiveBufferSize - 1, static_cast<long>(waitMicroseconds));
        // One zero byte is how the socket reports that nothing arrived within the wait.
        if (received > 0 && !(received == 1 && buf[0] == 0)) {
            aString block(buf, RemoveZeroBytes(buf, static_cast<unsigned>(received)));
            msg += block;
            if (block.Contains(aString(ServerListEnd), false)) {
                LogMessage("WOL servers list received.");
                break;
            }
        }
        aSleepMilliseconds(1);
    }
    return msg;
}

void TervanServerList::ChatServerPorts(const aString& reply, aVector<int>& ports)
{
    aToken lines(reply);
    int lineCount = lines.GetTokenCount('\n');
    for (int j = 1; j <= lineCount; ++j) {
        aToken line = lines.GetToken(j, '\n');
        if (IsChatServerLine(line))
            ports.Add(line.GetToken(5, ' ').ToInt());
    }
}

// A chat server's line: code 605, and a sixth word that holds "," or ":".
bool TervanServerList::IsChatServerLine(const aToken& line)
{
    if (line.GetToken(2, ' ').ToInt() != ChatServerCode)
        return false;
    aString sixth = line.GetToken(6, ' ').GetText();
    return sixth.Contains(aString(","), false) || sixth.Contains(aString(":"), false);
}
