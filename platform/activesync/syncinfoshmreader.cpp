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
    // Under the key first (see syncinfosegment.h), then the writer's own segment, which has no
    // key: one of the writer's size, of this user, whose creator runs and whose header is this
    // session's. There is one writer per session bus.
    const int keyed = SyncInfoSegment::currentId(SyncInfoSegment::key());
    if (keyed != -1 && attachTo(keyed, true))
        return true;
    const QList<SyncInfoSegment::Listed> listed = SyncInfoSegment::segments();
    for (const SyncInfoSegment::Listed &entry : listed) {
        if (entry.key == IPC_PRIVATE && entry.size == SyncInfoSegment::Size && entry.id != keyed
            && attachTo(entry.id, false))
            return true;
    }
    return false;
}

bool SyncInfoShmReader::attachTo(int id, bool keyed)
{
    const qint64 size = SyncInfoSegment::sizeIfOurs(id);
    if (size < 0 || !SyncInfoSegment::creatorAlive(id))
        return false;
    void *address = ::shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void *>(-1))
        return false;
    // Only a segment that shows this session's header is taken; a writer halfway through a
    // change leaves the header's fields but the count as they were.
    SyncInfoSegment::Header header;
    if (!SyncInfoSegment::readHeader(address, size, header)) {
        ::shmdt(address);
        return false;
    }
    attachedId = id;
    attachedKeyed = keyed;
    segment = address;
    segmentSize = size;
    return true;
}

void SyncInfoShmReader::detach()
{
    if (segment)
        ::shmdt(segment);
    attachedId = -1;
    attachedKeyed = false;
    segment = nullptr;
    segmentSize = 0;
}

bool SyncInfoShmReader::fill(SyncInfoNode &node, unsigned long long account)
{
    QMutexLocker locker(&mutex);
    // Let go of a segment whose writer has died (it goes once its readers have let go, and a
    // new writer makes its own), and follow the key when it leads somewhere else.
    if (segment) {
        const int keyed = SyncInfoSegment::currentId(SyncInfoSegment::key());
        const bool keyMoved = attachedKeyed ? keyed != attachedId : keyed != -1;
        if (keyMoved || !SyncInfoSegment::creatorAlive(attachedId))
            detach();
    }
    // A segment that turns out closed is let go of, and the segment of the writer that may have
    // followed is looked for once more.
    for (int pass = 0; pass < 2; ++pass) {
        if (!segment && !attach())
            return false;
        const Outcome outcome = read(node, account);
        if (outcome != Unusable)
            return outcome == Found;
        detach();
    }
    return false;
}

SyncInfoShmReader::Outcome SyncInfoShmReader::read(SyncInfoNode &node, unsigned long long account)
{
    // Copy out first, check the copy, and only then look at records: the writer is another
    // process, and what it left behind may be anything.
    const char *bytes = static_cast<const char *>(segment);
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const quint32 before = SyncInfoSegment::loadSequence(bytes);
        if (before & 1u) {
            QThread::yieldCurrentThread();
            continue;
        }
        SyncInfoSegment::Record record{};
        const SyncInfoSegment::Lookup lookup = SyncInfoSegment::findRecord(bytes, segmentSize, account, record);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (SyncInfoSegment::loadSequence(bytes) != before)
            continue;

        if (lookup == SyncInfoSegment::Lookup::Unusable)
            return Unusable; // closed by its writer, or scribbled over
        if (lookup == SyncInfoSegment::Lookup::Missing)
            return Missing;
        node.syncState = record.syncState;
        node.syncProgress = record.syncProgress;
        node.account = record.account;
        return Found;
    }
    return Missing;
}
