#ifndef SYNCBOARD_H
#define SYNCBOARD_H

#include <syncinfo.h>

#include <QHash>

// The daemon's per-account synchronisation state as readers see it in shared memory
// (SyncInfoShmReader). Several synchronisations of one account may overlap (a requested sync
// while one of the daemon's own runs); the account reads as synchronising (syncState 2) until
// the last of them has ended, then as idle (syncState 0, syncProgress 0).
class SyncBoard
{
public:
    static constexpr int Synchronising = 2;
    static constexpr int Idle = 0;

    void begin(qulonglong account);
    void progress(qulonglong account, int progress);
    void end(qulonglong account);
    bool isSynchronising(qulonglong account) const;

    // Writes a state as given, for tests; the running count is not touched.
    void set(qulonglong account, int syncState, int syncProgress);
    // Forgets every running synchronisation and empties the segment.
    void clear();

private:
    void write(qulonglong account, int syncState, int syncProgress);

    SyncInfoShmWriter m_writer;
    QHash<qulonglong, int> m_running;
};

#endif
