/*
 * Reads a PROXY header in steps: the caller asks Wanted for a number of bytes, reads at most that
 * many and hands them to Take, until the state is no longer Reading. Take collects the bytes,
 * decides the version from how they begin, and runs the parser once the header is whole. The
 * parsers end in a final state, and only Proxied comes with a client address and port. After that
 * Wanted gives 0 and Take ignores its input.
 */
#include "service/ProxyHeader.h"

#include "platform/framework/CAsyncSocket.h"
#include "platform/system/sockets/Sockets.h"

#include <algorithm>
#include <cstring>

namespace {

// The signature holds a zero byte after its first four, so it has to be compared by its length of
// 12; a string function would stop at the zero.
constexpr char Version2Signature[] = "\r\n\r\n\0\r\nQUIT\n";
constexpr int Version2SignatureLength = 12;
constexpr int Version2Fixed = 16;  // signature, version and command, family, length
constexpr int Version1Longest = 107;

// A port in decimal: 1 to 5 digits, at most 65535.
bool ParsePort(const std::string& text, UINT& port)
{
    // The limit of five digits also keeps std::stoul from throwing on a number too large for it.
    // The port is set before the range check, so it counts only when the result is true.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long value = std::stoul(text);
    port = static_cast<UINT>(value);
    return value <= 65535;
}

} // namespace

int ProxyHeaderReader::Wanted() const
{
    if (m_state != State::Reading)
        return 0;
    int have = static_cast<int>(m_bytes.size());
    // Enough to tell the versions apart, but no more than the shortest header holds.
    if (have < 6)
        return 6 - have;
    if (m_bytes.compare(0, 6, "PROXY ") == 0)
        return 1;  // up to the line feed, one byte at a time
    if (have < Version2Fixed)
        return Version2Fixed - have;
    // The length is big-endian and counts what follows the 16 fixed bytes. An IPv4 header with
    // length 12 is thus read as 6, then 10, then 12 bytes, if each read comes in full.
    int length = (static_cast<unsigned char>(m_bytes[14]) << 8) | static_cast<unsigned char>(m_bytes[15]);
    return Version2Fixed + length - have;
}

void ProxyHeaderReader::Take(const char* bytes, int count)
{
    if (m_state != State::Reading || count <= 0)
        return;
    m_bytes.append(bytes, static_cast<size_t>(count));
    size_t have = m_bytes.size();
    // Only the bytes that have come are compared, so a short first read still passes as a possible
    // beginning. The two versions differ in their first byte, so at most one of these is true.
    bool version1 = std::memcmp(m_bytes.data(), "PROXY ", std::min<size_t>(have, 6)) == 0;
    bool version2 = std::memcmp(m_bytes.data(), Version2Signature, std::min<size_t>(have, Version2SignatureLength)) == 0;
    if (!version1 && !version2) {
        Refuse("it did not begin with a PROXY header");
    } else if (version1 && have >= 6) {
        // Past the first six bytes Wanted asks for one at a time, so a line feed can only be the
        // last byte here. A header of exactly 107 bytes is still parsed if it ends with one.
        if (m_bytes.back() == '\n')
            ParseVersion1();
        else if (have >= Version1Longest)
            Refuse("its PROXY header is longer than 107 bytes");
    } else if (version2 && have >= Version2Fixed) {
        int length = (static_cast<unsigned char>(m_bytes[14]) << 8) | static_cast<unsigned char>(m_bytes[15]);
        // Checked as soon as the fixed part is there, before any of the announced bytes are read:
        // a length above 520 is refused.
        if (Version2Fixed + length > MAX_PROXY_HEADER)
            Refuse("its PROXY header is longer than the 536 bytes taken");
        else if (static_cast<int>(have) == Version2Fixed + length)
            ParseVersion2();
    }
}

void ProxyHeaderReader::Refuse(const char* why)
{
    m_state = State::Refused;
    m_why = why;
}

void ProxyHeaderReader::ParseVersion1()
{
    // "PROXY TCP4 src dst sport dport\r\n", "PROXY TCP6 ...", or "PROXY UNKNOWN...\r\n".
    if (m_bytes.size() < 2 || m_bytes[m_bytes.size() - 2] != '\r') {
        Refuse("its PROXY header does not end with CR LF");
        return;
    }
    // Drops the 6 bytes of "PROXY " in front and CR LF behind. The size is at least 8 here, since
    // the sixth byte is a blank and cannot be the CR just checked, so the subtraction does not
    // wrap.
    std::string line = m_bytes.substr(6, m_bytes.size() - 8);
    if (line.compare(0, 7, "UNKNOWN") == 0) {
        m_state = State::Unknown;
        return;
    }
    std::string parts[5];
    size_t at = 0;
    // The first four parts end at a blank and the fifth takes all the rest, so a surplus field
    // lands in the last port and ParsePort refuses it. Two blanks in a row give an empty part,
    // which fails the later checks.
    for (int k = 0; k < 5; ++k) {
        size_t space = k < 4 ? line.find(' ', at) : std::string::npos;
        if (k < 4 && space == std::string::npos) {
            Refuse("its PROXY header is malformed");
            return;
        }
        parts[k] = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space + 1;
    }
    bool six = parts[0] == "TCP6";
    if (!six && parts[0] != "TCP4") {
        Refuse("its PROXY header names neither TCP4 nor TCP6");
        return;
    }
    // An IPv4 address fills only the last 4 bytes behind the mapped prefix, an IPv6 one overwrites
    // all 16. The server's address and port are checked for form and then dropped.
    SocketAddressBytes client = Ipv4MappedPrefix;
    unsigned char server[16] = {};
    UINT serverPort = 0;
    bool valid = six ? InetPtonA(AF_INET6, parts[1].c_str(), client.data()) == 1 &&
                           InetPtonA(AF_INET6, parts[2].c_str(), server) == 1
                     : InetPtonA(AF_INET, parts[1].c_str(), client.data() + 12) == 1 &&
                           InetPtonA(AF_INET, parts[2].c_str(), server) == 1;
    if (!valid || !ParsePort(parts[3], m_clientPort) || !ParsePort(parts[4], serverPort)) {
        Refuse("its PROXY header is malformed");
        return;
    }
    m_client = AddressText(client);
    m_state = State::Proxied;
}

void ProxyHeaderReader::ParseVersion2()
{
    auto byteAt = [&](size_t k) { return static_cast<unsigned char>(m_bytes[k]); };
    int version = byteAt(12) >> 4;
    int command = byteAt(12) & 0x0F;
    int family = byteAt(13) >> 4;
    int length = (byteAt(14) << 8) | byteAt(15);
    if (version != 2 || command > 1) {
        Refuse("its PROXY header has an unknown version or command");
        return;
    }
    if (command == 0) {
        m_state = State::Local;  // the proxy's own connection; addresses, if any, are ignored
        return;
    }
    const unsigned char* addresses = reinterpret_cast<const unsigned char*>(m_bytes.data()) + Version2Fixed;
    SocketAddressBytes client = Ipv4MappedPrefix;
    // The source address comes first, then the destination, then both ports: the client's port is
    // at 4 + 4 = 8 for IPv4 and at 16 + 16 = 32 for IPv6. A length above 12 or 36 means TLVs
    // follow; a shorter one is refused as malformed below.
    if (family == 1 && length >= 12) {
        std::memcpy(client.data() + 12, addresses, 4);
        m_clientPort = (addresses[8] << 8) | addresses[9];
    } else if (family == 2 && length >= 36) {
        std::memcpy(client.data(), addresses, 16);
        m_clientPort = (addresses[32] << 8) | addresses[33];
    } else if (family == 0 || family == 3) {
        m_state = State::Unknown;  // unspecified, or a Unix socket: no network client named
        return;
    } else {
        Refuse("its PROXY header is malformed");
        return;
    }
    m_client = AddressText(client);
    m_state = State::Proxied;
}
