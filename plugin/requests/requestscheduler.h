#ifndef REQUESTSCHEDULER_H
#define REQUESTSCHEDULER_H

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVector>

#include <deque>
#include <functional>

namespace Activesync {
class AsDBusInterface;
}
class AsDaemonRequest;
class RequestHost;

// Decides when an account's daemon requests run and when the current QMF action is over.
// The first queue runs its requests at once and concurrently at the daemon; the second queue
// waits until the first is empty and then runs one request at a time. The scheduler owns no
// request: it holds plain pointers and forgets a request the moment it is destroyed.
//
// The bus limits how many calls of one connection may wait for their answer (the session
// dbus-daemon allows 50,000, the system bus 128), and the message server shares one connection
// among all its accounts. An account therefore has at most MaxCallsOut calls out at once; the
// first queue's further requests are held, in arrival order, until an answer frees a place.
// A held request counts as alive and is never asked about: it has no identifier yet.
class RequestScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxCallsOut = 256;

    RequestScheduler(RequestHost &service, QObject *parent);

    // Asks the daemon whether the running requests still live, without waiting for it, and
    // tells `done` (while `context` lives; at once when there is nobody to ask) whether the
    // scheduler still has work outstanding once the answers are in. Dead requests end on the
    // way: one that the daemon no longer knows counts as completed with success, one it cannot
    // be asked about (or will not say) as failed. A request whose call is still out counts as
    // alive: its call has its own limit. False when a check is under way already; `done` is
    // then not called.
    using CheckDone = std::function<void(bool busy)>;
    bool checkRequests(Activesync::AsDBusInterface *daemon, QObject *context, const CheckDone &done);
    // Both queues empty; asks nobody.
    bool isIdle() const;
    // Asks whether the request runs at the daemon; `answered` hears whether it does. A request
    // that the daemon no longer runs, or that cannot be asked about, is completed first.
    void completeUnlessAlive(Activesync::AsDBusInterface *daemon, AsDaemonRequest *request,
                             const std::function<void(bool alive)> &answered);
    // Drops a request that its creator gives up on (it ends without a report and the action is
    // not completed); true when nothing is left in either queue.
    bool withdraw(AsDaemonRequest *request);

signals:
    void actionCompleted(bool success);

public slots:
    void onRequestCompleted(int code, AsDaemonRequest *request, bool canceled);
    // Registers and executes the request (or holds it while MaxCallsOut calls are out); its
    // answer comes later. -1 for a duplicate, else 0.
    int addRequest(AsDaemonRequest *request);
    void addSecondQueueRequest(AsDaemonRequest *request);
    // A request that no QMF action waits for (the automatic transmission's sends): it takes a
    // place among the calls out like any other, but never starts the waiting, never counts for
    // an action's end or failure, and outlives a cancellation of the action that runs. It records
    // its outcome itself and reports nothing to the scheduler.
    void addUnattendedRequest(AsDaemonRequest *request);
    // Asks the daemon about every unattended request it has taken, without waiting: one that it
    // no longer runs, or that cannot be asked about, ends as dead. Nothing else ever asks about
    // them (no waiting, no action's timer). True while any is left.
    bool checkUnattended(Activesync::AsDBusInterface *daemon);

private:
    void track(AsDaemonRequest *request);
    // Executes the request now if a call may go out, else holds it.
    void run(AsDaemonRequest *request);
    void callAnswered(QObject *request);
    void runHeld();
    void unhold(AsDaemonRequest *request);
    void dropHeld();
    void forget(QObject *object);
    void endDead(AsDaemonRequest *request, int code);
    void askInTurn(Activesync::AsDBusInterface *daemon, const QVector<AsDaemonRequest *> &asked, int next,
                   const QPointer<QObject> &context, const CheckDone &done);
    void checkAfterAnswer(AsDaemonRequest *request, Activesync::AsDBusInterface *daemon, QObject *context,
                          const CheckDone &done);

    RequestHost &service;
    QSet<AsDaemonRequest *> requests;
    // In arrival order: the first is the one that runs next, so the order in which the second
    // queue runs is the order in which its requests were added.
    QVector<AsDaemonRequest *> secondRequests;
    // First-queue requests waiting for a call to go out, oldest first; also in requests. The
    // set answers whether one is held without a walk of the list.
    std::deque<AsDaemonRequest *> held;
    QSet<AsDaemonRequest *> heldSet;
    // Requests executed here whose answer is not in yet.
    QSet<QObject *> callsOut;
    // Requests of addUnattendedRequest() not yet destroyed.
    QSet<QObject *> unattended;
    // Every request ever registered and not yet destroyed, keyed by its QObject address, so a
    // destroyed request is dropped from both queues without touching the dead object.
    QHash<QObject *, AsDaemonRequest *> tracked;
    // The daemon code of the first failed report of the running action.
    bool failed = false;
    int firstFailure = 0;
    bool checking = false;
};

#endif
