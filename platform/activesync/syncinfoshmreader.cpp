#include "syncinfo.h"

#include "syncinfosegment.h"

#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// A writer holds the sequence odd for a few stores; after this many tries it is busy or was
// killed halfway, and the state is simply not known this time.
constexpr int MaxAttempts = 16;

}

SyncInfoShmReader *SyncInfoShmReader::instance()
{
    static SyncInfoShmReader reader;
    return &reader;
}

SyncInfoShmReader::SyncInfoShmReader() = default;

SyncInfoShmReader::~SyncInfoShmReader()
{
    detach();
}

int SyncInfoShmReader::segmentKey()
{
    return SyncInfoSegment::key();
}

bool SyncInfoShmReader::attach()
{
    const int id = SyncInfoSegment::currentId(SyncInfoSegment::key());
    const qint64 size = SyncInfoSegment::sizeIfOurs(id);
    if (size < 0)
        return false;
    void *address = ::shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1))
        return false;
    attachedId = id;
    segment = address;
    segmentSize = size;
    return true;
}

void SyncInfoShmReader::detach()
{
    if (segment)
        ::shmdt(segment);
    attachedId = -1;
    segment = nullptr;
    segmentSize = 0;
}

bool SyncInfoShmReader::fill(SyncInfoNode &node, unsigned long long account)
{
    QMutexLocker locker(&mutex);
    // Normally a new writer takes over the segment that readers still hold; but if the key now
    // leads elsewhere (a writer removed the old one and made another), follow the key.
    if (segment && SyncInfoSegment::currentId(SyncInfoSegment::key()) != attachedId)
        detach();
    if (!segment && !attach())
        return false;

    // Copy out first, check the copy, and only then look at records: the writer is another
    // process, and what it left behind may be anything.
    const char *bytes = static_cast<const char *>(segment);
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const quint32 before = SyncInfoSegment::loadSequence(bytes);
        if (before & 1u) {
            QThread::yieldCurrentThread();
            continue;
        }
        SyncInfoSegment::Header header;
        const bool valid = SyncInfoSegment::readHeader(bytes, segmentSize, header);
        bool found = false;
        SyncInfoSegment::Record record{};
        for (quint32 i = 0; valid && i < header.count && !found; ++i) {
            std::memcpy(&record, bytes + SyncInfoSegment::recordOffset(i), sizeof(record));
            found = record.account == account;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (SyncInfoSegment::loadSequence(bytes) != before)
            continue;

        if (!valid) {
            // Closed by its writer, or never usable: let go, so that a later call finds the
            // segment that a new writer creates.
            detach();
            return false;
        }
        if (!found)
            return false;
        node.syncState = record.syncState;
        node.syncProgress = record.syncProgress;
        node.account = record.account;
        return true;
    }
    return false;
}
