#ifndef REQUESTSCHEDULER_H
#define REQUESTSCHEDULER_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVector>

namespace Activesync {
class AsDBusInterface;
}
class AsDaemonRequest;
class RequestHost;

// Decides when an account's daemon requests run and when the current QMF action is over.
// The first queue runs its requests at once and concurrently at the daemon; the second queue
// waits until the first is empty and then runs one request at a time. The scheduler owns no
// request: it holds plain pointers and forgets a request the moment it is destroyed.
class RequestScheduler : public QObject
{
    Q_OBJECT

public:
    RequestScheduler(RequestHost &service, QObject *parent);

    // True while the scheduler still has work outstanding at the daemon. Dead requests found
    // on the way count as completed with success.
    bool checkRequests(Activesync::AsDBusInterface *daemon);
    // Both queues empty; asks nobody.
    bool isIdle() const;
    // True while the request runs at the daemon. A request that the daemon no longer runs, or
    // that cannot be asked about, is completed on the spot and the answer is false.
    bool completeUnlessAlive(Activesync::AsDBusInterface *daemon, AsDaemonRequest *request);
    // Drops a request that its creator gives up on (it ends without a report and the action is
    // not completed); true when nothing is left in either queue.
    bool withdraw(AsDaemonRequest *request);

signals:
    void actionCompleted(bool success);

public slots:
    void onRequestCompleted(int code, AsDaemonRequest *request, bool canceled);
    int addRequest(AsDaemonRequest *request);
    void addSecondQueueRequest(AsDaemonRequest *request);

private:
    void track(AsDaemonRequest *request);
    void forget(QObject *object);

    RequestHost &service;
    QSet<AsDaemonRequest *> requests;
    // In arrival order: the first is the one that runs next, so the order in which the second
    // queue runs is the order in which its requests were added.
    QVector<AsDaemonRequest *> secondRequests;
    // Every request ever registered and not yet destroyed, keyed by its QObject address, so a
    // destroyed request is dropped from both queues without touching the dead object.
    QHash<QObject *, AsDaemonRequest *> tracked;
    // The daemon code of the first failed report of the running action.
    bool failed = false;
    int firstFailure = 0;
};

#endif
