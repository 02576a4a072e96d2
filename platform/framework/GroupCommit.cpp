#include "platform/framework/GroupCommit.h"

#include "platform/framework/CFile.h"
#include "platform/framework/ExceptionReports.h"
#include "platform/system/WakeUp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

struct Held {
    std::vector<CFile*> files;       // in the order their first write came
    std::vector<int> normalCloses;   // descriptors waiting to close normally
};

Held& Pending()
{
    static Held held;
    return held;
}

void HookUp()
{
    AtEndOfWakeUp(&CommitHeldWrites);
}

} // namespace

void HoldWritesOf(CFile* file)
{
    HookUp();
    Pending().files.push_back(file);
}

void ForgetHeldWritesOf(CFile* file)
{
    std::erase(Pending().files, file);
}

bool DurableWritesHeld()
{
    const auto& files = Pending().files;
    return std::any_of(files.begin(), files.end(), [](const CFile* f) { return f->IsWriteThrough(); });
}

void CloseNormallyWhenCommitted(int fd)
{
    HookUp();
    Pending().normalCloses.push_back(fd);
}

void CloseNormally(int fd)
{
    // Accepted sockets inherit an abortive close from their listener; this one has
    // earned its FIN.
    linger normal{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    ::close(fd);
}

void CommitHeldWrites()
{
    // Taken out first: a report below may open a box whose loop commits wake-ups of
    // its own.
    Held held = std::exchange(Pending(), Held{});
    if (held.files.empty() && held.normalCloses.empty())
        return;
    std::vector<CFileException*> failures;
    bool durableLost = false;
    for (CFile* file : held.files)
        if (CFileException* failure = file->CommitHeldWrites()) {
            failures.push_back(failure);
            durableLost = durableLost || file->IsWriteThrough();
        }
    for (int fd : held.normalCloses) {
        if (durableLost) {
            linger abortive{1, 0};  // the client sends again
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            ::close(fd);
        } else {
            CloseNormally(fd);
        }
    }
    for (CFileException* failure : failures) {
        AfxReportException(failure);
        failure->Delete();
    }
}
