#pragma once
// What one read from the kernel brought in for a socket and the program has not yet
// taken: the program's reads of a few hundred bytes each are served from it, so a
// message read in small parts costs one call.
#include "platform/system/Result.h"

#include <cstddef>
#include <memory>

class ReadAhead {
public:
    // One read of a few KiB; must be empty. The count read, 0 at the end of the stream;
    // a failure's code is recv's errno.
    Result<size_t> Fill(int fd);
    // Copies up to length bytes; MSG_PEEK-style when peek, leaving them for the next take.
    size_t Take(void* buffer, size_t length, bool peek);
    size_t Buffered() const { return m_end - m_begin; }
    // Whether the last fill took all it could: more may wait in the kernel.
    bool FilledUp() const { return m_end == Capacity; }

    static constexpr size_t Capacity = 4096;

private:
    std::unique_ptr<char[]> m_bytes{};  // only while something is held
    size_t m_begin = 0;
    size_t m_end = 0;
};
