/*
 * Keeps the operator's list as prefixes of 16-byte addresses and tests a peer against them bit by
 * bit. IPv4 is held in its IPv4-mapped form on both sides, so one comparison serves both families.
 * Each Set replaces the former list.
 */
#include "service/ProxyTrust.h"

#include "platform/framework/CAsyncSocket.h"
#include "platform/system/sockets/Sockets.h"

#include <algorithm>

namespace {

// The address as 16 bytes (IPv4 mapped), and how many leading bits of it are IPv4's prefix offset.
bool ParseAddress(const std::string& text, std::array<unsigned char, 16>& bytes, int& offset)
{
    bytes = Ipv4MappedPrefix;
    if (InetPtonA(AF_INET, text.c_str(), bytes.data() + 12) == 1) {
        offset = 96;
        return true;
    }
    offset = 0;
    return InetPtonA(AF_INET6, text.c_str(), bytes.data()) == 1;
}

} // namespace

std::vector<std::string> ProxyTrust::Set(const CString& list)
{
    m_prefixes.clear();
    std::vector<std::string> refused;
    std::string text = list.GetString();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(", \t", at);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = text.substr(at, end - at);
        at = end + 1;
        // A comma followed by a blank leaves an empty entry between them, which is no mistake to
        // report.
        if (entry.empty())
            continue;
        size_t slash = entry.find('/');
        Prefix prefix{};
        int offset = 0;
        if (!ParseAddress(entry.substr(0, slash), prefix.bytes, offset)) {
            refused.push_back(entry);
            continue;
        }
        int limit = 128 - offset;
        int bits = limit;
        if (slash != std::string::npos) {
            std::string digits = entry.substr(slash + 1);
            // At most three digits, all decimal, so std::stoi can neither throw nor give a
            // negative number.
            if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(digits) > limit) {
                refused.push_back(entry);
                continue;
            }
            bits = std::stoi(digits);
        }
        prefix.bits = offset + bits;
        m_prefixes.push_back(prefix);
    }
    return refused;
}

bool ProxyTrust::Trusts(const CString& peerAddress) const
{
    std::array<unsigned char, 16> peer{};
    int offset = 0;
    if (m_prefixes.empty() || !ParseAddress(peerAddress.GetString(), peer, offset))
        return false;
    for (const Prefix& prefix : m_prefixes) {
        int full = prefix.bits / 8;
        int rest = prefix.bits % 8;
        bool match = std::equal(peer.begin(), peer.begin() + full, prefix.bytes.begin());
        if (match && rest) {
            unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
            match = (peer[static_cast<size_t>(full)] & mask) == (prefix.bytes[static_cast<size_t>(full)] & mask);
        }
        if (match)
            return true;
    }
    return false;
}
