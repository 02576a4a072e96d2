#pragma once
// The bounds every connection is held to, so that slow, idle or many connections
// cannot take the server from the clients that register: a deadline from the accept
// for the whole message (or a trusted proxy's header), a most per client address, and
// a most in all, below the descriptor limit. The book of who holds how many, and the
// tally of the connections reset at these limits, said at most once a second.
#include "platform/framework/CString.h"

#include <string>
#include <unordered_map>
#include <vector>

// A client on a slow or lossy link still gets its 2,550 bytes through in this time
// (three lost segments in a row cost 7 s of retransmissions); an idle connection gives
// its descriptor back soon after.
constexpr UINT DEFAULT_MESSAGE_TIMEOUT_S = 10;
constexpr UINT MAX_MESSAGE_TIMEOUT_S = 3600;
// Enough for many clients behind one address translation, far below a descriptor limit.
constexpr UINT DEFAULT_CONNECTIONS_PER_CLIENT = 64;
constexpr UINT MAX_CONNECTIONS_PER_CLIENT = 100000;
// An IPv6 client holds a whole /64 at least (SLAAC, privacy addresses): one client, one share.
constexpr UINT DEFAULT_IPV6_CLIENT_PREFIX = 64;
constexpr UINT MAX_IPV6_CLIENT_PREFIX = 128;
// A sync or commit slower than this is a disk or database in trouble: the client is
// reset, to send again, rather than held with its descriptor for as long as that lasts.
constexpr UINT DEFAULT_DURABILITY_TIMEOUT_S = 10;
constexpr UINT MAX_DURABILITY_TIMEOUT_S = 3600;

struct ConnectionLimits {
    UINT messageTimeoutMs = DEFAULT_MESSAGE_TIMEOUT_S * 1000;
    UINT perClient = DEFAULT_CONNECTIONS_PER_CLIENT;
    UINT ipv6ClientPrefix = DEFAULT_IPV6_CLIENT_PREFIX;
    UINT durabilityTimeoutMs = DEFAULT_DURABILITY_TIMEOUT_S * 1000;
    // Open connections at most; 0 for what the descriptor limit allows at the start.
    UINT openAtMost = 0;
};

// Who a client is for its share: an IPv4 address, or the prefix of the given length of an
// IPv6 address ("2001:db8:1:2::/64").
CString ClientOfAddress(const CString& address, UINT ipv6PrefixBits);

// How many connections each client holds open.
class ClientBook {
public:
    // Counts one more for the client, unless it holds `most` already, with the `elsewhere`
    // it holds that the book does not list: false then.
    bool Admit(const CString& client, UINT most, UINT elsewhere = 0);
    void Leave(const CString& client);

private:
    std::unordered_map<std::string, UINT> m_open;
};

// The connections reset at the limits: in all, and since they were last said.
class LimitResets {
public:
    void CountOverClient() { ++m_overClient; ++m_total; }
    void CountToMakeRoom() { ++m_toMakeRoom; ++m_total; }
    void CountNotStable(unsigned long count) { m_notStable += count; m_total += count; }
    bool AnyUnsaid() const { return m_overClient + m_toMakeRoom + m_notStable > 0; }
    // The lines that say them, for the counts since the last; they start again.
    std::vector<CString> TakeLines(const CString& timestamp, const ConnectionLimits& limits, UINT openAtMost);
    unsigned long long Total() const { return m_total; }

private:
    unsigned long m_overClient = 0;
    unsigned long m_toMakeRoom = 0;
    unsigned long m_notStable = 0;
    unsigned long long m_total = 0;
};
