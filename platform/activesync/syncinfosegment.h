#ifndef SYNCINFOSEGMENT_H
#define SYNCINFOSEGMENT_H

#include <QtGlobal>

#include <cstddef>

// The sync-information segment: System V shared memory, one segment per session bus, which
// outlives a writer killed by a signal. Layout: a Header, then `capacity` slots of `recordSize`
// bytes, of which the first `count` are used; host byte order (reader and writer share a host).
//
// The System V key is a hash of the user and the bus identity, not QSharedMemory's: QSharedMemory
// in Qt 5 derives keys with ftok(), which keeps 16 bits of an inode number, and the key files of
// concurrent sessions met (inodes are handed out in sequence and reused at once). Its lock, a
// System V semaphore, could also be left at zero for good and hang the message server in fill().
//
// Readers never wait. The writer makes `sequence` odd before it changes anything and even again
// when it is done; a reader keeps a copy only if `sequence` was the same even number before and
// after it copied.
namespace SyncInfoSegment {

constexpr quint32 Magic = 0x41535349;        // "ASSI"
constexpr quint32 ClosedMagic = 0x4153535a;  // the writer has gone; readers let go
constexpr quint32 Version = 1;
constexpr quint32 Capacity = 256;

struct Header
{
    quint32 magic;
    quint32 version;
    quint32 recordSize;
    quint32 capacity;
    quint32 count;
    quint32 sequence;
    quint64 bus;  // the bus identity: a segment of another session under a colliding key is not ours
};

struct Record
{
    quint64 account;
    qint32 syncState;
    qint32 syncProgress;
};

static_assert(sizeof(Header) == 32, "the header layout is part of the segment format");
static_assert(sizeof(Record) == 16, "the record layout is part of the segment format");

constexpr int Size = int(sizeof(Header) + Capacity * sizeof(Record));

// The header for an empty segment of the current layout on this session bus.
Header emptyHeader();

// Copies the header out of a segment of `size` bytes and checks it: magic, version, record
// size, this session's bus, and that the records it announces lie inside the segment.
bool readHeader(const void *segment, qint64 size, Header &header);

// Writes every header field but `sequence`, which changes only through beginWrite()/endWrite().
void writeHeader(void *segment, const Header &header);

// The byte offset of record `index`.
inline qint64 recordOffset(quint32 index)
{
    return qint64(sizeof(Header)) + qint64(index) * qint64(sizeof(Record));
}

quint32 loadSequence(const void *segment);
quint32 beginWrite(void *segment);
void endWrite(void *segment, quint32 sequence);

// The System V key of the segment on this session bus.
int key();

// The segment's identifier under the key, or -1 when there is none.
int currentId(int key);

// The size of segment `id` if it belongs to this user, else -1: a segment that someone else
// created under our key is neither written nor believed.
qint64 sizeIfOurs(int id);

}

#endif
