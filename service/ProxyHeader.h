#pragma once
// The PROXY protocol's header, version 1 (text) or 2 (binary), which a load balancer
// such as HAProxy puts before a client's bytes to say who the client is. It is read a
// few bytes at a time and never beyond its end, so that what follows is left for the
// connection to read as the message. TLVs of version 2 are skipped.
#include "platform/framework/CString.h"

#include <string>

// The longest header taken: version 1's 107 bytes, and version 2's 16 with its
// addresses and a few TLVs. A longer one is refused.
constexpr int MAX_PROXY_HEADER = 536;

class ProxyHeaderReader {
public:
    enum class State {
        Reading,   // more bytes are needed
        Proxied,   // the header names the client
        Unknown,   // a proxied connection whose client the proxy does not know: the peer stands for it
        Local,     // the proxy's own connection (a health check): no client
        Refused,   // not a header, malformed or too long
    };

    // How many bytes to read next: at least one while Reading, never past the header.
    int Wanted() const;
    // The bytes read, at most Wanted() of them.
    void Take(const char* bytes, int count);

    State GetState() const { return m_state; }
    const std::string& Why() const { return m_why; }  // Refused: why, for the event line
    // Proxied: the client's address (dotted for IPv4, also when given IPv4-mapped;
    // RFC 5952 for IPv6) and port.
    const CString& ClientAddress() const { return m_client; }
    UINT ClientPort() const { return m_clientPort; }

private:
    void Refuse(const char* why);
    void ParseVersion1();
    void ParseVersion2();

    State m_state = State::Reading;
    std::string m_bytes;  // read so far
    std::string m_why;
    CString m_client;
    UINT m_clientPort = 0;
};
