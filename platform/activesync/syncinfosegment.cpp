#include "syncinfosegment.h"

#include "busidentity.h"

#include <QCryptographicHash>
#include <QList>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace SyncInfoSegment {

namespace {

quint32 *sequenceOf(void *segment)
{
    return reinterpret_cast<quint32 *>(static_cast<char *>(segment) + offsetof(Header, sequence));
}

quint64 busNumber()
{
    return Activesync::sessionBusIdentity().toULongLong(nullptr, 16);
}

}

Header emptyHeader()
{
    return Header{Magic, Version, quint32(sizeof(Record)), Capacity, 0, 0, busNumber()};
}

bool readHeader(const void *segment, qint64 size, Header &header)
{
    if (!segment || size < qint64(sizeof(Header)))
        return false;
    std::memcpy(&header, segment, sizeof(Header));
    // 64-bit arithmetic: capacity and record size are 32-bit values that nobody vouches for.
    return header.magic == Magic && header.version == Version
        && header.recordSize == sizeof(Record) && header.count <= header.capacity
        && qint64(sizeof(Header)) + qint64(header.capacity) * qint64(header.recordSize) <= size
        && header.bus == busNumber();
}

Lookup findRecord(const void *segment, qint64 size, quint64 account, Record &record)
{
    Header header;
    if (!readHeader(segment, size, header))
        return Lookup::Unusable;
    const char *bytes = static_cast<const char *>(segment);
    for (quint32 i = 0; i < header.count; ++i) {
        std::memcpy(&record, bytes + recordOffset(i), sizeof(record));
        if (record.account == account)
            return Lookup::Found;
    }
    return Lookup::Missing;
}

void writeHeader(void *segment, const Header &header)
{
    char *bytes = static_cast<char *>(segment);
    const char *fields = reinterpret_cast<const char *>(&header);
    std::memcpy(bytes, fields, offsetof(Header, sequence));
    std::memcpy(bytes + offsetof(Header, bus), fields + offsetof(Header, bus), sizeof(header.bus));
}

quint32 loadSequence(const void *segment)
{
    return __atomic_load_n(sequenceOf(const_cast<void *>(segment)), __ATOMIC_ACQUIRE);
}

quint32 beginWrite(void *segment)
{
    // Odd whatever it was: a writer killed halfway may have left it odd already.
    const quint32 sequence = __atomic_load_n(sequenceOf(segment), __ATOMIC_RELAXED) | 1u;
    __atomic_store_n(sequenceOf(segment), sequence, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    return sequence;
}

void endWrite(void *segment, quint32 sequence)
{
    __atomic_store_n(sequenceOf(segment), sequence + 1, __ATOMIC_RELEASE);
}

int key()
{
    // Not cached: the bus identity is, once the bus has answered, and until then the key has to
    // follow it.
    const QByteArray seed = "asdbus-syncinfo:" + QByteArray::number(::geteuid()) + ':'
        + Activesync::sessionBusIdentity().toLatin1();
    const QByteArray digest = QCryptographicHash::hash(seed, QCryptographicHash::Sha256);
    int value;
    std::memcpy(&value, digest.constData(), sizeof(value));
    // 0 is IPC_PRIVATE, which would make a new segment each time.
    return value == IPC_PRIVATE ? 1 : value;
}

int currentId(int key)
{
    return ::shmget(key_t(key), 0, 0);
}

qint64 sizeIfOurs(int id)
{
    struct shmid_ds info;
    if (id == -1 || ::shmctl(id, IPC_STAT, &info) != 0 || info.shm_perm.uid != ::geteuid())
        return -1;
    return qint64(info.shm_segsz);
}

QList<Listed> segments()
{
    // The only interface that also lists segments marked for removal; the columns are the
    // kernel's (key shmid perms size cpid lpid nattch uid ...), the first line names them.
    QList<Listed> result;
    // Read to the end by hand: the kernel hands the list out a page per read, and a short read
    // is not the end of it, however many segments the machine holds.
    QByteArray text;
    const int fd = ::open("/proc/sysvipc/shm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return result;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            text.append(chunk, int(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    const QByteArray uid = QByteArray::number(::geteuid());
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty())
        lines.removeFirst();
    for (const QByteArray &line : qAsConst(lines)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || fields.at(7) != uid)
            continue;
        bool okKey = false, okId = false, okSize = false, okCreator = false, okAttached = false;
        const Listed entry{fields.at(1).toInt(&okId), fields.at(0).toInt(&okKey),
                           fields.at(3).toLongLong(&okSize), fields.at(4).toLongLong(&okCreator),
                           fields.at(6).toInt(&okAttached)};
        if (okKey && okId && okSize && okCreator && okAttached)
            result.append(entry);
    }
    return result;
}

bool creatorAlive(int id)
{
    struct shmid_ds info;
    if (id == -1 || ::shmctl(id, IPC_STAT, &info) != 0)
        return false;
    if (info.shm_cpid <= 0)
        return true;
    return ::kill(info.shm_cpid, 0) == 0 || errno == EPERM;
}

bool isThisSessions(const void *segment, qint64 size)
{
    Header header;
    if (!segment || size < qint64(sizeof(Header)))
        return false;
    std::memcpy(&header, segment, sizeof(header));
    return (header.magic == Magic || header.magic == ClosedMagic) && header.bus == busNumber();
}

QList<int> sessionSegments()
{
    QList<int> ids;
    const QList<Listed> listed = segments();
    const int ours = key();
    for (const Listed &entry : listed) {
        // A segment that still has a key of another session's is never this session's; looking
        // would attach it, and another session's writer removes a segment left under its key
        // only while nobody is attached.
        if (entry.key != IPC_PRIVATE && entry.key != ours)
            continue;
        void *address = ::shmat(entry.id, nullptr, SHM_RDONLY);
        if (address == reinterpret_cast<void *>(-1))
            continue;
        if (isThisSessions(address, entry.size))
            ids.append(entry.id);
        ::shmdt(address);
    }
    return ids;
}

}
