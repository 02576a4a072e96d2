/*
 * Runs getaddrinfo on a detached thread and brings the answer back to the loop as a queued call.
 * The object and the thread share one block by shared_ptr, so either may end first. The destructor
 * sets a flag in it, which is read under the lock before the answer is posted and again before it
 * is handed over.
 */
#include "platform/system/database/NameResolution.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <thread>
#include <utility>

// What the thread and the loop share. The owner is gone before the application
// object, so an answer posted while it was not given up finds the loop alive.
struct NameResolution::Shared {
    Done done;  // the loop's alone
    std::mutex lock;
    bool givenUp = false;
};

NameResolution::NameResolution(const std::string& host, Done done) : m_shared(std::make_shared<Shared>())
{
    m_shared->done = std::move(done);
    QObject* loop = QCoreApplication::instance();
    std::thread([host, shared = m_shared, loop] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Asking for one socket type keeps the resolver from listing the same address once for
        // each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::vector<std::string> addresses;
        for (addrinfo* a = found; a; a = a->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* bytes = a->ai_family == AF_INET6
                                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                                    : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
            if (::inet_ntop(a->ai_family, bytes, text, sizeof text))
                addresses.push_back(text);
        }
        if (found)
            ::freeaddrinfo(found);
        Result<std::vector<std::string>> resolved =
            error ? Result<std::vector<std::string>>(Failure{error, ::gai_strerror(error)})
            : addresses.empty() ? Result<std::vector<std::string>>(Failure{EAI_NODATA, "it has no address"})
                                : Result<std::vector<std::string>>(std::move(addresses));
        // Held through the post: the destructor needs the same lock, so the owner cannot finish
        // going away between the check and the post.
        std::lock_guard<std::mutex> guard(shared->lock);
        if (!loop || shared->givenUp)
            return;
        QMetaObject::invokeMethod(
            loop,
            [shared, resolved = std::move(resolved)] {
                // The flag is copied out and the lock let go before done runs, since done may
                // destroy the NameResolution, whose destructor takes this lock and would wait for
                // itself. The captured block keeps done alive meanwhile.
                bool givenUp;
                {
                    std::lock_guard<std::mutex> guard(shared->lock);
                    givenUp = shared->givenUp;
                }
                if (!givenUp)
                    shared->done(resolved);
            },
            Qt::QueuedConnection);
    }).detach();
}

NameResolution::~NameResolution()
{
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->givenUp = true;
}
