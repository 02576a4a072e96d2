#pragma once
// The socket interface as the system's classes see it: handles, notification bits,
// start-up and listen. Values are Linux's where a name is also a POSIX name, defined
// here only where the system's headers have not defined it: glibc's are enum values,
// which a definition made first would clash with, so a file that needs both includes
// PosixSockets.h (the system's headers, then this one) and neither itself.
#include "platform/system/WinTypes.h"

#include <cstddef>

using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~SOCKET(0);
constexpr int SOCKET_ERROR = -1;
#ifndef SOCK_STREAM
constexpr int SOCK_STREAM = 1;
#endif

#ifndef SOL_SOCKET
constexpr int SOL_SOCKET = 1;
#endif
#ifndef SO_LINGER
constexpr int SO_LINGER = 13;
#endif
// SO_LINGER's value, laid out as the system's own.
struct LINGER {
    int l_onoff;
    int l_linger;
};

// Notification bits.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

// Error codes reported with notifications, by start-up and by WSAGetLastError.
constexpr int WSAEMFILE = 10024;  // out of descriptors, the process's or the system's
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;

struct sockaddr;
using SOCKADDR = sockaddr;

// Address families.
#ifndef AF_INET
constexpr int AF_INET = 2;
#endif
#ifndef AF_INET6
constexpr int AF_INET6 = 10;
#endif
// Text to an address (4 bytes for AF_INET, 16 for AF_INET6): 1 when the text is one.
int InetPtonA(int Family, LPCSTR pszAddrString, void* pAddrBuf);
// An address as text, IPv6 in RFC 5952 form; null when the buffer is too small.
LPCSTR InetNtopA(int Family, const void* pAddr, LPSTR pStringBuf, size_t StringBufSize);
#ifndef INET6_ADDRSTRLEN
constexpr size_t INET6_ADDRSTRLEN = 46;
#endif

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
};

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

// Starts the socket service for this process: raises the soft descriptor limit to
// the hard limit and checks that TCP sockets can be made. 0 on success.
int WSAStartup(WORD wVersionRequested, WSADATA* lpWSAData);

// How many connections the process can keep open: its descriptor limit less a
// reserve for its own files (the output files, the hive, the loop's and the display's).
int OpenConnectionsAllowed();

// The error of the last socket call that failed: WSAEWOULDBLOCK when it would have
// had to wait, the WSA code for a reset or abort, otherwise the system's error number.
int WSAGetLastError();
void WSASetLastError(int iError);
// The WSA code for a system error number.
int WSAErrorOf(int systemError);

// The original system's listen, under a name of its own, for it does more than the
// system call: it puts the socket into the listening state and starts its accept
// notifications (FD_ACCEPT); SOCKET_ERROR when either fails. The queue of pending
// connections is the system's maximum, whatever backlog is asked for. Every connection
// accepted from it closes with a reset unless the program asks for a normal close, so
// that a crash never tells a client that what it sent was taken.
int ListenAndNotify(SOCKET s, int backlog);
