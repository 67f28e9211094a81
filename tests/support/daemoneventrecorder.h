#ifndef DAEMONEVENTRECORDER_H
#define DAEMONEVENTRECORDER_H

#include <searchtypes.h>

#include <QObject>
#include <QStringList>

namespace Activesync {
class AsDBusInterface;
}

// Writes down, in the order they arrive, what the daemon signals to this process, one line
// per event, so that a test compares the whole sequence at once:
//   requestCompleted(200, 5, 1)            code, account, request (a proxy's signal)
//   searchMailboxCompleted(200, 5, [7, 8], 2, 1)   status, account, ids, total, request
//   syncStarted(5), syncCompleted(5)       the daemon's broadcasts
// Lines from a proxy and from the broadcasts share one list; both come from the daemon over
// the one bus connection, so their order is the order in which the daemon sent them.
class DaemonEventRecorder : public QObject
{
    Q_OBJECT
public:
    explicit DaemonEventRecorder(QObject *parent = nullptr);

    // Records the proxy's requestCompleted and searchMailboxCompleted. False if a connect failed.
    bool watch(Activesync::AsDBusInterface *proxy);
    // Records syncStarted and syncCompleted sent by the daemon's name. False if a subscription
    // failed.
    bool watchBroadcasts();

    QStringList events() const { return m_events; }
    void clear() { m_events.clear(); }

private Q_SLOTS:
    void onRequestCompleted(int code, qulonglong account, int request);
    void onSearchMailboxCompleted(int status, qulonglong account, const Activesync::SearchMailboxResult &result,
                                  int request);
    void onSyncStarted(qulonglong account);
    void onSyncCompleted(qulonglong account);

private:
    QStringList m_events;
};

#endif
