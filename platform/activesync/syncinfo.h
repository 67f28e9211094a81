#ifndef SYNCINFO_H
#define SYNCINFO_H

#include <QMutex>
#include <QtGlobal>

// The daemon's per-account state, as one account's record of the sync-information segment.
// An aggregate: `SyncInfoNode node{};` clears it.
struct SyncInfoNode
{
    qint32 syncState;     // 2 while the daemon synchronises the account
    qint32 syncProgress;  // the daemon's progress count, on the plugin's progress scale
    quint64 account;
};

// Reads the segment that the daemon writes, one per session bus (System V shared memory, see
// syncinfosegment.h). Nothing in it is trusted: the header, the sizes and the counts are checked
// before a record is read, so a missing, truncated or hostile segment only makes fill() answer
// false. Never waits for the writer. Attaches on first use and again after the segment was
// replaced or its writer has died (the segment then goes once its readers let go); never
// removes a segment.
class SyncInfoShmReader
{
public:
    static SyncInfoShmReader *instance();

    // Copies the account's state into node and returns true; returns false, leaving node as it
    // was, when the account has no record or there is no usable segment.
    bool fill(SyncInfoNode &node, unsigned long long account);

    // The System V key (shmget) of the segment on this session bus, for tests and tools.
    static int segmentKey();

    ~SyncInfoShmReader();

private:
    SyncInfoShmReader();
    Q_DISABLE_COPY(SyncInfoShmReader)

    enum Outcome { Found, Missing, Unusable };

    bool attach();
    bool attachTo(int id, bool keyed);
    Outcome read(SyncInfoNode &node, unsigned long long account);
    void detach();

    QMutex mutex;
    int attachedId = -1;
    bool attachedKeyed = false;
    const void *segment = nullptr;
    qint64 segmentSize = 0;
};

// The daemon's side: creates the segment, marked for removal at once so that it never outlives
// its writer and the readers attached to it (see syncinfosegment.h), keeps one record per
// account, and at destruction marks the segment closed. A segment found under the key (from a
// writer of before, or anyone) is closed and removed when it is this session's, and otherwise
// removed only while nobody is attached. One writer per session bus, used from one thread.
class SyncInfoShmWriter
{
public:
    SyncInfoShmWriter();
    ~SyncInfoShmWriter();

    bool set(unsigned long long account, qint32 syncState, qint32 syncProgress);
    bool remove(unsigned long long account);
    void clear();

private:
    Q_DISABLE_COPY(SyncInfoShmWriter)

    bool open();
    void releaseKey();

    int id = -1;
    void *segment = nullptr;
};

#endif
