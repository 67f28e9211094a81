#ifndef SYNCINFOSEGMENT_H
#define SYNCINFOSEGMENT_H

#include <QList>
#include <QtGlobal>

#include <cstddef>

// The sync-information segment: System V shared memory, one segment per session bus. Layout: a Header, then `capacity` slots of `recordSize`
// bytes, of which the first `count` are used; host byte order (reader and writer share a host).
//
// The System V key is a hash of the user and the bus identity, not QSharedMemory's: QSharedMemory
// in Qt 5 derives keys with ftok(), which keeps 16 bits of an inode number, and the key files of
// concurrent sessions met (inodes are handed out in sequence and reused at once). Its lock, a
// System V semaphore, could also be left at zero for good and hang the message server in fill().
//
// A System V segment outlives a process killed by a signal, and nothing would ever remove the
// segment of a session bus that is gone. So the writer marks its segment for removal (IPC_RMID)
// as soon as it has attached it: the kernel then frees it when the last process detaches, the
// writer's death included. Such a segment has no key any more (Linux sets it to IPC_PRIVATE) but
// can still be attached by its identifier, which is how readers take it: they look through the
// user's segments (segments()) for one of the writer's size whose header belongs to this
// session, and let go once its creator has died. The key is left to segments from elsewhere:
// one found under it is preferred (tests plant segments there) and checked like any other.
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

// What a segment of `size` bytes says about an account: the checked header (readHeader), then
// the account's record among the `count` ones it announces. Reads nothing outside the segment,
// whatever it holds; the caller takes care of a writer changing it meanwhile.
enum class Lookup { Found, Missing, Unusable };
Lookup findRecord(const void *segment, qint64 size, quint64 account, Record &record);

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

// One System V segment of this user, as the kernel lists it.
struct Listed
{
    int id;
    int key;       // IPC_PRIVATE (0) once the segment is marked for removal
    qint64 size;
    qint64 creator; // process id, 0 when not visible from here
    int attached;
};

// Every segment of this user (Linux: /proc/sysvipc/shm); empty when the list cannot be read.
QList<Listed> segments();

// Whether the process that created segment `id` still runs (or cannot be seen from here); false
// also when the segment is gone.
bool creatorAlive(int id);

// The identifiers of this user's segments, under this session's key or under none, that carry
// this session's header (open or closed): what a check for segments left behind looks for.
// Attaches each to look, so any process of the user may hold a segment for a moment: a segment
// marked for removal can outlive its last user of this session by that moment.
QList<int> sessionSegments();

// Whether the segment's first bytes carry this layout's magic, open or closed, and this session's
// bus: a segment of a writer of this session, whatever else it holds.
bool isThisSessions(const void *segment, qint64 size);

}

#endif
