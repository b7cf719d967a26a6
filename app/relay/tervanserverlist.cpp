// tervanserverlist.cpp - the server-list request, the time-limited read of its reply and the reply's parse.
#include "tervanserverlist.h"

#include "aplatform.h"
#include "asocketconnect.h"
#include "atoken.h"
#include "tervanloop.h"
#include "tervanlog.h"
#include "tervansettings.h"
#include "tervanzerobytes.h"

namespace {

const char ServerListRequest[] =
    "verchk 32512 65556\n"
    "lobcount 3072\n"
    "whereto NoUser ZeroPw 3072 65573 0000000000000000000000\n"
    "QUIT\n";

const char ServerListEnd[] = ": 607";
const int ListEndCode = 607;
const int ChatServerCode = 605;

const int ReceiveBufferSize = 1500;
// One receive waits at most this long, so a quit request is seen soon; longer waits are several receives.
const long long LongestSingleWaitMicroseconds = 100000;

} // namespace

// An empty ServerListHost means the chat server itself: servers of this protocol answer the
// server-list request on their own host.
aString TervanServerList::ListHost()
{
    if (!g_settings->ServerListHost.IsEmpty())
        return g_settings->ServerListHost;
    return g_settings->ServerIP;
}

bool TervanServerList::Fetch(aString& reply)
{
    aString host = ListHost();
    const char* hostText = host.GetBuffer() ? host.GetBuffer() : "";
    // Polled, so that each receive of the reply waits only as long as the time limit leaves.
    aSocketTCP wolList(aSocketBase::ModePolled);
    int error = aSocketErrorNone;
    aConnectOutcome outcome = aConnectToHost(wolList, host, static_cast<unsigned short>(g_settings->ServerListPort),
                                             ConnectTimeLimitMilliseconds, g_quit, error);
    if (outcome == aConnectUnresolved)
        LogMessage("Error: Unable to resolve %s", hostText);
    else if (outcome == aConnectFailed)
        LogMessage("Unable to connect to %s; Error: %d", hostText, error);
    if (outcome != aConnectDone)
        return false;
    wolList.Send(ServerListRequest, static_cast<int>(sizeof(ServerListRequest) - 1));
    reply = Receive(wolList);
    return !g_quit.load();
}

// Collects the reply until a received block holds the end of the list, MaxReplyReceives receives have
// been made, the time limit has passed or a quit is requested. The end counts only when one block
// holds it whole.
aString TervanServerList::Receive(aSocketTCP& wolList)
{
    aString msg;
    char buf[ReceiveBufferSize];
    const long long deadline = aMonotonicMilliseconds() + ReplyTimeLimitMilliseconds;
    for (int receives = 0; receives < MaxReplyReceives && !g_quit.load(); ++receives) {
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
            if (HoldsListEnd(block)) {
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

// The end of the list: a line whose second word is the code 607, whatever its prefix (": 607",
// ":vm 607 ..."), or ": 607" anywhere in the block.
bool TervanServerList::HoldsListEnd(const aString& block)
{
    if (block.Contains(aString(ServerListEnd), false))
        return true;
    aToken lines(block);
    int lineCount = lines.GetTokenCount('\n');
    for (int j = 1; j <= lineCount; ++j) {
        if (lines.GetToken(j, '\n').GetToken(2, ' ').ToInt() == ListEndCode)
            return true;
    }
    return false;
}

// A chat server's line: code 605, and a sixth word that holds "," or ":".
bool TervanServerList::IsChatServerLine(const aToken& line)
{
    if (line.GetToken(2, ' ').ToInt() != ChatServerCode)
        return false;
    aString sixth = line.GetToken(6, ' ').GetText();
    return sixth.Contains(aString(","), false) || sixth.Contains(aString(":"), false);
}
