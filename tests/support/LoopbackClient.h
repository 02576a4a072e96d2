#pragma once
// Plain POSIX clients on the loopback address, the way a registering machine talks.
#include <string>

struct sockaddr_in;
// 127.0.0.1 at the port.
void LoopbackAddress(unsigned port, sockaddr_in& address);

// A port on which nothing listens right now.
unsigned FreeLoopbackPort();
// The same within 1 to 10000, the ports an operator may choose.
unsigned FreeOperatorPort();
// Whether something listens on the TCP port (IPv4 or IPv6) within the time, by the
// kernel's table: no connection is made, so nothing is registered.
bool WaitUntilListening(unsigned port, int timeoutMs = 5000);
// Blocking connect to 127.0.0.1, from the source address when one is given (any of
// 127.0.0.0/8); the descriptor, or -1.
int ConnectLoopback(unsigned port, const char* source = nullptr);
// Starts a connect without waiting for it; the descriptor, or -1.
int StartConnectLoopback(unsigned port);
// The client's own port, as the server sees it.
unsigned ClientLocalPort(int fd);
void SendBytes(int fd, const std::string& bytes);
// Ends the client's stream (half-close): its message is complete.
void EndSending(int fd);
// Orderly close.
void CloseClient(int fd);
// Abortive close: the peer sees a reset.
void ResetClient(int fd);
// How the server ended a registration, as the client sees it.
enum class Outcome { Acknowledged, Reset, NoConnection, TimedOut };

// How the server closed its side within timeoutMs: Acknowledged for a normal close
// (end of stream), Reset for an abortive one, TimedOut when it has not closed.
// Bytes the server sends are read and ignored.
Outcome AwaitServerClose(int fd, int timeoutMs = 2000);
// One whole registration: connect, send, end the stream, read to the server's close.
// Acknowledged is a normal close, Reset an abortive one.
Outcome Register(unsigned port, const std::string& bytes, int timeoutMs = 5000, const char* source = nullptr);
