// asocketsystem.h - the system socket calls behind the socket classes, one implementation per platform.
// Every call that fails puts a Windows Sockets error number into `error`.
#pragma once

#include <atomic>

#include "asocket.h"

namespace aSocketSystem {

// Start and release of the system's sockets library (no-ops where there is none).
void StartLibrary();
void ReleaseLibrary();

// Opens a socket: type 1 is an IPv4 TCP stream, 2 an IPv4 UDP datagram socket.
bool Open(int type, aSocketHandle& handle, int& error);
// Shuts both directions down and closes the handle.
void Close(aSocketHandle handle);
// Shuts both directions down and keeps the handle; ends a blocking connect of another thread.
void ShutDown(aSocketHandle handle);
// Ends the sending direction only (the peer reads the end of the data); reading goes on.
void ShutDownSending(aSocketHandle handle);

bool Connect(aSocketHandle handle, const char* ip, unsigned short port, int& error);
// The same, but gives up after limitMilliseconds (10060) or soon after `interrupted` is set (10004).
// The socket is blocking again afterwards, as after Connect.
bool ConnectWithin(aSocketHandle handle, const char* ip, unsigned short port, long long limitMilliseconds,
                   const std::atomic<bool>& interrupted, int& error);
// reuseAddress lets a restarted listener bind while old connections linger in TIME_WAIT; it never
// allows a second listener on the same port.
bool Bind(aSocketHandle handle, const char* ip, unsigned short port, bool reuseAddress, int& error);
bool Listen(aSocketHandle handle, int& error);
bool SetNonBlocking(aSocketHandle handle, bool nonBlocking, int& error);
// Sends small writes at once instead of holding them until earlier data is acknowledged.
bool SetNoDelay(aSocketHandle handle, int& error);
// SO_SNDBUF: sets the room for unsent data, or reads it (-1 on failure).
bool SetSendBufferSize(aSocketHandle handle, int bytes, int& error);
int GetSendBufferSize(aSocketHandle handle, int& error);
// SO_RCVBUF: sets the room for received data not yet read.
bool SetReceiveBufferSize(aSocketHandle handle, int bytes, int& error);
// The accepted handle and the peer's dotted address and port.
bool Accept(aSocketHandle handle, aSocketHandle& accepted, char (&peerIP)[aSocketAddress::IPSize],
            unsigned short& peerPort, int& error);

// Takes the next waiting connection off the listening socket's backlog and closes it at once. Where
// the process can run out of descriptors, a reserve one is given up for the accept and taken again,
// so this works at the limit too. False with the error stored when nobody waits or it fails.
bool AcceptAndClose(aSocketHandle handle, int& error);
// Makes sure the reserve descriptor of AcceptAndClose is held (no-op where there is none).
void HoldReserveDescriptor();

// Waits at most waitMicroseconds for the socket to become readable: 1 readable, 0 not, -1 error.
int WaitReadable(aSocketHandle handle, long waitMicroseconds, int& error);
// One call each; the system's result (-1 on error). Sends never raise a signal.
int Receive(aSocketHandle handle, char* buffer, int size, int& error);
int Send(aSocketHandle handle, const char* data, int length, int& error);
int ReceiveFrom(aSocketHandle handle, char* buffer, int size, char (&senderIP)[aSocketAddress::IPSize],
                unsigned short& senderPort, int& error);
int SendTo(aSocketHandle handle, const char* ip, unsigned short port, const char* data, int length, int& error);

// True when inet_addr takes the text as an IPv4 address (not for "255.255.255.255", which is its
// failure value); the address in dotted form goes to ip.
bool ParseDotted(const char* text, char (&ip)[aSocketAddress::IPSize]);
// Looks a host name up (IPv4, thread-safe); its first address in dotted form goes to ip.
bool LookUpHost(const char* name, char (&ip)[aSocketAddress::IPSize]);

} // namespace aSocketSystem
