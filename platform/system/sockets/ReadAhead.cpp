#include "platform/system/sockets/ReadAhead.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// The buffer of the last read that was taken whole, for the next fill: most reads are
// taken whole at once, and a fresh buffer each time would cost an allocation a read.
std::unique_ptr<char[]> spare;
}

Result<size_t> ReadAhead::Fill(int fd)
{
    m_bytes = spare ? std::move(spare) : std::make_unique_for_overwrite<char[]>(Capacity);
    ssize_t n = ::recv(fd, m_bytes.get(), Capacity, MSG_DONTWAIT);
    int error = errno;
    m_begin = 0;
    m_end = n > 0 ? static_cast<size_t>(n) : 0;
    if (n <= 0)
        spare = std::move(m_bytes);
    if (n < 0)
        return Failure{error, {}};
    return static_cast<size_t>(n);
}

size_t ReadAhead::Take(void* buffer, size_t length, bool peek)
{
    size_t taken = std::min(length, Buffered());
    std::memcpy(buffer, m_bytes.get() + m_begin, taken);
    if (!peek) {
        m_begin += taken;
        if (Buffered() == 0)
            spare = std::move(m_bytes);
    }
    return taken;
}
