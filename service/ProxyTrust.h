#pragma once
// The addresses whose connections must begin with a PROXY header: the operator's
// "proxy from" list of addresses and prefixes, IPv4 and IPv6 in CIDR form, separated by
// commas or blanks. Empty, nobody: from anywhere else a connection's bytes are its
// message, so nobody else can choose the address of a record.
#include "platform/framework/CString.h"

#include <array>
#include <string>
#include <vector>

class ProxyTrust {
public:
    // Takes the list; the entries that are neither an address nor a prefix are left
    // out and given back, for the operator to be told.
    std::vector<std::string> Set(const CString& list);
    bool IsEmpty() const { return m_prefixes.empty(); }
    // Whether the peer (an address as GetPeerName gives it) is a trusted proxy.
    bool Trusts(const CString& peerAddress) const;

private:
    struct Prefix {
        std::array<unsigned char, 16> bytes;  // IPv4 as an IPv4-mapped address
        int bits;
    };
    std::vector<Prefix> m_prefixes;
};
