#include "platform/system/durability/CommitBatch.h"

#include "platform/system/durability/WaitingConnections.h"

#include <algorithm>
#include <utility>

void CommitBatch::Hold(HeldWrites* file)
{
    if (std::find(m_files.begin(), m_files.end(), file) == m_files.end())
        m_files.push_back(file);
}

void CommitBatch::Forget(HeldWrites* file)
{
    std::erase(m_files, file);
}

void CommitBatch::EndNormallyAfterCommit(std::uint64_t connection)
{
    m_normalEnds.push_back(connection);
}

void CommitBatch::Commit()
{
    // Taken out first: a report below may open a box whose loop has wake-ups of its own.
    std::vector<HeldWrites*> files = std::exchange(m_files, {});
    std::vector<std::uint64_t> ends = std::exchange(m_normalEnds, {});
    std::vector<HeldWrites*> failed;
    bool durableLost = false;
    for (HeldWrites* file : files)
        if (!file->WriteHeld()) {
            failed.push_back(file);
            durableLost = durableLost || file->Durability();
        }
    // The clients whose records were lost send again.
    EndAfterDurableWrites(std::move(ends), durableLost);
    for (HeldWrites* file : failed)
        file->ReportHeldFailure();
}
