// The PROXY header reader on any bytes, read in pieces as a connection reads them: it
// never asks for more than a header can hold nor takes a byte past the header's end,
// it ends in one state, and a client it names is an address that reads back the same.
// Input: one byte giving the largest piece read at once, then the stream.
#include "platform/system/sockets/Sockets.h"
#include "service/ProxyHeader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length < 1)
        return 0;
    size_t piece = static_cast<size_t>(data[0] % 32) + 1;
    std::string stream(reinterpret_cast<const char*>(data) + 1, length - 1);
    ProxyHeaderReader reader;
    size_t consumed = 0;
    while (reader.GetState() == ProxyHeaderReader::State::Reading && consumed < stream.size()) {
        int wanted = reader.Wanted();
        if (wanted < 1 || consumed + static_cast<size_t>(wanted) > MAX_PROXY_HEADER)
            std::abort();  // asks for nothing, or for more than a header holds
        size_t n = std::min({static_cast<size_t>(wanted), piece, stream.size() - consumed});
        reader.Take(stream.data() + consumed, static_cast<int>(n));
        consumed += n;
    }
    if (reader.GetState() == ProxyHeaderReader::State::Refused && reader.Why().empty())
        std::abort();  // a refusal always says why
    if (reader.GetState() == ProxyHeaderReader::State::Proxied) {
        unsigned char bytes[16];
        const CString& client = reader.ClientAddress();
        bool six = client.Find(':') >= 0;
        if (InetPtonA(six ? AF_INET6 : AF_INET, client, bytes) != 1 || reader.ClientPort() > 65535)
            std::abort();
        // A second reader given exactly the header stops exactly there, with the same client.
        ProxyHeaderReader again;
        again.Take(stream.data(), 0);
        size_t at = 0;
        while (again.GetState() == ProxyHeaderReader::State::Reading) {
            int wanted = again.Wanted();
            again.Take(stream.data() + at, wanted);
            at += static_cast<size_t>(wanted);
        }
        if (at != consumed || again.ClientAddress() != client)
            std::abort();
    }
    return 0;
}
