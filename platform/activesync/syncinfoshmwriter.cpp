#include "syncinfo.h"

#include "syncinfosegment.h"

#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

using SyncInfoSegment::Header;
using SyncInfoSegment::Record;

// Readers copy while the sequence is even and the same before and after; everything the
// writer changes happens between these two.
class WriteGuard
{
public:
    explicit WriteGuard(void *segment)
        : segment(segment)
        , sequence(SyncInfoSegment::beginWrite(segment))
    {
    }
    ~WriteGuard() { SyncInfoSegment::endWrite(segment, sequence); }

private:
    Q_DISABLE_COPY(WriteGuard)

    void *segment;
    quint32 sequence;
};

// The header as this writer left it; if someone else has scribbled over it, the records are
// lost and the segment starts empty again.
Header currentHeader(void *segment)
{
    Header header;
    if (!SyncInfoSegment::readHeader(segment, SyncInfoSegment::Size, header)
        || header.capacity > SyncInfoSegment::Capacity) {
        header = SyncInfoSegment::emptyHeader();
        SyncInfoSegment::writeHeader(segment, header);
    }
    return header;
}

Record recordAt(const void *segment, quint32 index)
{
    Record record;
    std::memcpy(&record, static_cast<const char *>(segment) + SyncInfoSegment::recordOffset(index),
                sizeof(record));
    return record;
}

void writeRecord(void *segment, quint32 index, const Record &record)
{
    std::memcpy(static_cast<char *>(segment) + SyncInfoSegment::recordOffset(index), &record,
                sizeof(record));
}

// The slot of the account's record, or header.count when it has none.
quint32 indexOf(const void *segment, const Header &header, unsigned long long account)
{
    quint32 i = 0;
    while (i < header.count && recordAt(segment, i).account != account)
        ++i;
    return i;
}

void *attachWritable(int id)
{
    void *address = ::shmat(id, nullptr, 0);
    return address == reinterpret_cast<void *>(-1) ? nullptr : address;
}

}

SyncInfoShmWriter::SyncInfoShmWriter()
{
    open();
}

SyncInfoShmWriter::~SyncInfoShmWriter()
{
    if (!segment)
        return;
    // Readers that are still attached keep the segment alive; the closed mark tells them to let
    // go and look for the next writer's. Marked for removal since it was made, the segment goes
    // with the last of them.
    {
        WriteGuard guard(segment);
        Header header = SyncInfoSegment::emptyHeader();
        header.magic = SyncInfoSegment::ClosedMagic;
        SyncInfoSegment::writeHeader(segment, header);
    }
    ::shmdt(segment);
}

void SyncInfoShmWriter::releaseKey()
{
    // The key is no longer used by writers, but what lies under it may be a writer's segment
    // from before, which readers prefer: close it so they let go, and remove it. A segment that
    // is not this session's is removed only while nobody uses it; one of another user is never
    // touched.
    const int stale = SyncInfoSegment::currentId(SyncInfoSegment::key());
    const qint64 size = SyncInfoSegment::sizeIfOurs(stale);
    if (size < 0)
        return;
    void *found = attachWritable(stale);
    const bool thisSessions = found && SyncInfoSegment::isThisSessions(found, size);
    if (thisSessions) {
        WriteGuard guard(found);
        Header header = SyncInfoSegment::emptyHeader();
        header.magic = SyncInfoSegment::ClosedMagic;
        SyncInfoSegment::writeHeader(found, header);
    }
    if (found)
        ::shmdt(found);
    struct shmid_ds info;
    const bool unused = ::shmctl(stale, IPC_STAT, &info) == 0 && info.shm_nattch == 0;
    if (thisSessions || unused)
        ::shmctl(stale, IPC_RMID, nullptr);
}

bool SyncInfoShmWriter::open()
{
    if (segment)
        return true;
    releaseKey();
    id = ::shmget(IPC_PRIVATE, size_t(SyncInfoSegment::Size), IPC_CREAT | 0600);
    if (id != -1) {
        segment = attachWritable(id);
        // At once, attached or not: from here on the segment lives only as long as someone is
        // attached, so a writer killed by a signal leaves nothing behind.
        ::shmctl(id, IPC_RMID, nullptr);
    }
    if (!segment) {
        qWarning("SyncInfoShmWriter: cannot create the sync-information segment (%s)",
                 std::strerror(errno));
        id = -1;
        return false;
    }
    WriteGuard guard(segment);
    SyncInfoSegment::writeHeader(segment, SyncInfoSegment::emptyHeader());
    return true;
}

bool SyncInfoShmWriter::set(unsigned long long account, qint32 syncState, qint32 syncProgress)
{
    if (!open())
        return false;
    bool fits = false;
    {
        WriteGuard guard(segment);
        Header header = currentHeader(segment);
        const quint32 index = indexOf(segment, header, account);
        fits = index < header.capacity;
        if (fits) {
            writeRecord(segment, index, Record{account, syncState, syncProgress});
            if (index == header.count) {
                ++header.count;
                SyncInfoSegment::writeHeader(segment, header);
            }
        }
    }
    if (!fits)
        qWarning("SyncInfoShmWriter: no room for account %llu", account);
    return fits;
}

bool SyncInfoShmWriter::remove(unsigned long long account)
{
    if (!open())
        return false;
    WriteGuard guard(segment);
    Header header = currentHeader(segment);
    const quint32 index = indexOf(segment, header, account);
    if (index >= header.count)
        return false;
    // The last record moves into the gap; readers do not depend on the order.
    --header.count;
    if (index != header.count)
        writeRecord(segment, index, recordAt(segment, header.count));
    SyncInfoSegment::writeHeader(segment, header);
    return true;
}

void SyncInfoShmWriter::clear()
{
    if (!open())
        return;
    WriteGuard guard(segment);
    SyncInfoSegment::writeHeader(segment, SyncInfoSegment::emptyHeader());
}
