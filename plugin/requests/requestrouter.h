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
// independent of how many requests are outstanding. A request is listed from its daemon answer,
// under the identifier that the answer names, until it has ended; it hears only completions of
// that identifier. Before its answer (-2, the mark of a request without an identifier) it hears
// nothing, so it is not listed at all: a transmission creates a request per message before any
// of them runs, and a list of those would have to be searched each time one of them leaves it.
//
// The router also watches the owner of the daemon's bus name. A daemon that quits, dies or is
// replaced never reports the requests it had accepted, and a new daemon hands out the same
// identifiers again: when the owner goes away, every request that it accepted ends as failed.
// Requests that a new owner accepted, or whose answer is still out, go on.
class RequestRouter : public QObject
{
    Q_OBJECT

public:
    RequestRouter(Activesync::AsDBusInterface *daemon, QObject *parent);

    void add(AsDaemonRequest *request, int requestId);
    void move(AsDaemonRequest *request, int fromId, int toId);
    void remove(AsDaemonRequest *request, int requestId);

    // A call of this service is out (or has been answered). While any is out, completions that
    // no request is listed for are kept: the daemon may report a request before its answer
    // with the identifier has been read here.
    void callStarted();
    void callEnded();
    // Hands the request a completion kept for its identifier, if one came before its answer.
    void deliverEarly(AsDaemonRequest *request, int requestId);

signals:
    // After every request of the old owner has been ended.
    void daemonLost();

private:
    void route(int code, qulonglong account, int requestId);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

    // Usually one request per identifier; several when the daemon (or a test) reuses one. Kept
    // in the order they were listed.
    QHash<int, QVector<AsDaemonRequest *>> requests;
    struct Completion {
        int code;
        qulonglong account;
    };
    // Completions heard while calls were out, by identifier, oldest first; dropped once no call
    // is out. Keyed, because while a long transmission keeps calls out the completions of
    // other accounts' requests gather here too, and every answer looks its own up.
    QHash<int, QVector<Completion>> early;
    int callsOut = 0;
    QDBusServiceWatcher *ownerWatcher;
};

#endif
