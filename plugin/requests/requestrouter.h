#ifndef REQUESTROUTER_H
#define REQUESTROUTER_H

#include <QHash>
#include <QObject>
#include <QVector>

namespace Activesync {
class AsDBusInterface;
}
class AsDaemonRequest;
class QDBusServiceWatcher;

// Hands each daemon completion to the requests of one service that wait under its identifier.
// The daemon's requestCompleted reaches every proxy for every request of every account; one
// connection per service and a table keyed by identifier keep the cost of a completion
// independent of how many requests are outstanding. A request is listed from its construction
// (under -2) until it has ended; it hears only completions of the identifier it is listed
// under.
//
// The router also watches the owner of the daemon's bus name. A daemon that quits, dies or is
// replaced never reports the requests it had accepted, and a new daemon hands out the same
// identifiers again: when the owner goes away, every request made to it ends as failed.
class RequestRouter : public QObject
{
    Q_OBJECT

public:
    RequestRouter(Activesync::AsDBusInterface *daemon, QObject *parent);

    void add(AsDaemonRequest *request, int requestId);
    void move(AsDaemonRequest *request, int fromId, int toId);
    void remove(AsDaemonRequest *request, int requestId);

signals:
    // After every request of the old owner has been ended.
    void daemonLost();

private:
    void route(int code, qulonglong account, int requestId);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

    // Usually one request per identifier; several when the daemon (or a test) reuses one, or
    // every request not yet executed, under -2. Kept in the order they were listed.
    QHash<int, QVector<AsDaemonRequest *>> requests;
    QDBusServiceWatcher *ownerWatcher;
};

#endif
