#pragma once
// The system's socket headers, then the layer's socket names, in the one order in which
// they agree: the layer defines SOCK_STREAM, AF_INET and the rest only where the system's
// headers have not (glibc's SOCK_STREAM is an enum value, which a definition made before
// it would clash with). A file that needs both includes this, first, and neither itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/system/sockets/Sockets.h"
