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

// Whether a segment found under our key was left by a writer of this session: our magic (open
// or closed) with our bus, or nothing at all (created, then killed before the header was
// written). Anything else is some other program's segment, which is not ours to overwrite.
bool leftByThisSession(const void *segment, qint64 size)
{
    const char *bytes = static_cast<const char *>(segment);
    Header header;
    if (size >= qint64(sizeof(Header))) {
        std::memcpy(&header, bytes, sizeof(header));
        if ((header.magic == SyncInfoSegment::Magic || header.magic == SyncInfoSegment::ClosedMagic)
            && header.bus == SyncInfoSegment::emptyHeader().bus)
            return true;
    }
    for (qint64 i = 0; i < size; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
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
    // Readers that are still attached keep their mapping; the closed mark tells them to let go
    // and look for the next writer's segment, for which the key is free again at once.
    {
        WriteGuard guard(segment);
        Header header = SyncInfoSegment::emptyHeader();
        header.magic = SyncInfoSegment::ClosedMagic;
        SyncInfoSegment::writeHeader(segment, header);
    }
    ::shmctl(id, IPC_RMID, nullptr);
    ::shmdt(segment);
}

bool SyncInfoShmWriter::open()
{
    if (segment)
        return true;
    const int key = SyncInfoSegment::key();
    id = ::shmget(key_t(key), size_t(SyncInfoSegment::Size), IPC_CREAT | IPC_EXCL | 0600);
    if (id == -1 && errno == EEXIST) {
        // System V segments outlive their processes: this one was left by a writer that was
        // killed. Take it over when it is this session's and big enough; replace it when it is
        // this session's but too small.
        id = SyncInfoSegment::currentId(key);
        const qint64 size = SyncInfoSegment::sizeIfOurs(id);
        void *found = size >= 0 ? attachWritable(id) : nullptr;
        const bool ours = found && leftByThisSession(found, size);
        if (ours && size >= SyncInfoSegment::Size) {
            segment = found;
        } else {
            if (found)
                ::shmdt(found);
            if (ours && ::shmctl(id, IPC_RMID, nullptr) == 0)
                id = ::shmget(key_t(key), size_t(SyncInfoSegment::Size),
                              IPC_CREAT | IPC_EXCL | 0600);
            else
                id = -1;
        }
    }
    if (!segment && id != -1)
        segment = attachWritable(id);
    if (!segment) {
        qWarning("SyncInfoShmWriter: cannot create the sync-information segment (key 0x%x)",
                 unsigned(key));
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
