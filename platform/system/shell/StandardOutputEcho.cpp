#include "platform/system/shell/StandardOutputEcho.h"

#include "platform/system/Utf8.h"
#include "platform/system/durability/WakeUp.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

namespace {

// What the echo holds for a reader that is behind; past it the oldest lines go.
constexpr std::size_t HeldBytesLimit = 256 * 1024;

void AppendEscaped(std::string& out, unsigned char byte)
{
    static const char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// A line waiting to be echoed, or the note that says how many were dropped.
struct HeldLine {
    std::string text;
    unsigned long dropsNoted = 0;  // for the note: the count it tells
};

class Echo : private HeldWrites {
public:
    static Echo& Instance()
    {
        static Echo echo;
        return echo;
    }

    void Add(std::string line)
    {
        if (m_ended)
            return;
        m_heldBytes += line.size();
        m_held.push_back({std::move(line)});
        // The line being written stays: half a line would glue two together. A note
        // that goes gives its count back, to be told in the next one.
        while (m_heldBytes > HeldBytesLimit && m_held.size() > 1) {
            auto oldest = m_held.begin() + (m_headWritten > 0 ? 1 : 0);
            m_heldBytes -= oldest->text.size();
            m_dropped += oldest->dropsNoted > 0 ? oldest->dropsNoted : 1;
            m_held.erase(oldest);
        }
        // In a wake-up, its lines go out together at its end, with the files' writes.
        if (CommitBatch* batch = WakeUpScope::CurrentBatch())
            batch->Hold(this);
        else
            Flush();
    }

    // The commit batch's side: what the wake-up echoed goes out now; standard output
    // is never waited for, so this never fails.
    bool WriteHeld() override
    {
        Flush();
        return true;
    }
    DurableStore* Durability() override { return nullptr; }
    void ReportHeldFailure() override {}

    void Flush()
    {
        while (!m_ended && !m_held.empty()) {
            ssize_t n = WriteSome();
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                WatchWritable(true);
                return;
            }
            if (n <= 0) {
                End(n < 0 ? errno : EIO);
                return;
            }
            Written(static_cast<std::size_t>(n));
            if (m_held.empty() && m_dropped > 0) {
                std::string note = "(" + std::to_string(m_dropped) +
                                   " event lines were not echoed: standard output was not read in time)\n";
                m_heldBytes += note.size();
                m_held.push_back({std::move(note), m_dropped});
                m_dropped = 0;
            }
        }
        WatchWritable(false);
    }

private:
    Echo() { Open(); }

    // A descriptor of standard output's own whose writes never wait, where one can be
    // had without changing the descriptor the program shares with its parent.
    void Open()
    {
        struct stat status {};
        if (::fstat(STDOUT_FILENO, &status) != 0) {
            m_ended = true;
            return;
        }
        if (S_ISSOCK(status.st_mode)) {
            m_socket = true;  // the journal's stream: send() can be told not to wait
            return;
        }
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
            int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd >= 0)
                m_fd = fd;
            else if (S_ISFIFO(status.st_mode))
                ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        }
    }

    // As much of what is held as one call takes.
    ssize_t WriteSome()
    {
        iovec parts[64];
        int count = 0;
        for (auto it = m_held.begin(); it != m_held.end() && count < 64; ++it, ++count) {
            std::size_t skip = count == 0 ? m_headWritten : 0;
            parts[count] = {const_cast<char*>(it->text.data()) + skip, it->text.size() - skip};
        }
        if (!m_socket)
            return ::writev(m_fd, parts, count);
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        return ::sendmsg(m_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    void Written(std::size_t n)
    {
        while (n > 0 && !m_held.empty()) {
            std::size_t rest = m_held.front().text.size() - m_headWritten;
            if (n < rest) {
                m_headWritten += n;
                return;
            }
            n -= rest;
            m_heldBytes -= m_held.front().text.size();
            m_held.pop_front();
            m_headWritten = 0;
        }
    }

    void WatchWritable(bool on)
    {
        if (!m_writable && on && QCoreApplication::instance()) {
            m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, QCoreApplication::instance());
            QObject::connect(m_writable, &QSocketNotifier::activated, [this] { Flush(); });
        }
        if (m_writable && m_writable->isEnabled() != on)
            m_writable->setEnabled(on);
    }

    void End(int error)
    {
        m_ended = true;
        m_held.clear();
        m_heldBytes = 0;
        WatchWritable(false);
        std::fprintf(stderr, "Standard output failed (%s): event lines are no longer echoed there.\n",
                     std::strerror(error));
        std::fflush(stderr);
    }

    int m_fd = STDOUT_FILENO;
    bool m_socket = false;
    bool m_ended = false;
    std::deque<HeldLine> m_held;
    std::size_t m_heldBytes = 0;
    std::size_t m_headWritten = 0;  // of the first held line
    unsigned long m_dropped = 0;
    QPointer<QSocketNotifier> m_writable;
};

} // namespace

std::string EscapeForTerminal(const char* bytes, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(length);
    for (std::size_t k = 0; k < length;) {
        unsigned char byte = p[k];
        // A backslash is shown doubled, so that a client's literal "\x1B" is not
        // taken for an escaped ESC.
        if (byte == '\\') {
            out += "\\\\";
            ++k;
            continue;
        }
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++k;
            continue;
        }
        std::size_t sequence = byte >= 0x80 ? Utf8SequenceLength(p + k, length - k) : 0;
        // U+0080 to U+009F are the C1 controls, which terminals act on as well.
        bool c1 = sequence == 2 && byte == 0xC2 && p[k + 1] <= 0x9F;
        if (sequence > 0 && !c1) {
            out.append(bytes + k, sequence);
            k += sequence;
            continue;
        }
        std::size_t escaped = c1 ? 2 : 1;
        for (std::size_t e = 0; e < escaped; ++e)
            AppendEscaped(out, p[k + e]);
        k += escaped;
    }
    return out;
}

void EchoLine(const char* line, std::size_t length)
{
    std::string shown = EscapeForTerminal(line, length);
    shown += '\n';
    Echo::Instance().Add(std::move(shown));
}

void FlushEcho()
{
    Echo::Instance().Flush();
}
