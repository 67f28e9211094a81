#ifndef ASDAEMONREQUEST_H
#define ASDAEMONREQUEST_H

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>

class QDBusError;
class QDBusPendingCallWatcher;
class RequestRouter;
class RequestHost;

// One daemon call, bound with all its arguments but not yet made. The scheduler decides when
// it runs (execute()); the call does not wait: the daemon's answer, a request identifier or a
// refusal, arrives later through the event loop, and the outcome later still through
// requestCompleted(int, qulonglong, int), which the service's router hands to the request
// listed under that identifier. A request is a child of the source or sink that made it and
// deletes itself once it has ended, whichever way it ends.
class AsDaemonRequest : public QObject
{
    Q_OBJECT

public:
    using Call = std::function<QDBusPendingCall()>;

    AsDaemonRequest(RequestHost &service, const QMailAccountId &account, const Call &call, QObject *parent);
    ~AsDaemonRequest() override;

    // Makes the daemon call. A call that fails or is refused reports -1 once its answer is in.
    virtual void execute();

    // -2 until the daemon's identifier is in; the liveness check asks the daemon under it.
    int requestIdentifier() const;
    // Called and not yet answered.
    bool isPending() const;
    // Reported or withdrawn: nothing more is to be heard from it.
    bool hasEnded() const;
    // The bus connection of the daemon that accepted the request; empty before.
    QString acceptedBy() const;

    // The daemon that accepted this request has gone (its bus name lost or changed its owner):
    // no completion will ever come. Ends the request as a failed call (-1).
    virtual void onDaemonLost();
    // The liveness check found the request dead at the daemon (code 200: the daemon no longer
    // knows it; -1: the daemon cannot be reached or does not say). Ends the request without a
    // report of its own and answers the code that the scheduler is to count for it.
    virtual int onFoundDead(int code);
    // Withdrawn by its creator: it hears nothing more and is deleted, without a report.
    void withdraw();
    // For a request whose call is out: once the daemon accepts it, the daemon is told to drop
    // it again with this code. Only a withdrawal or cancellation then ends the request.
    void abortWhenAccepted(int code);

signals:
    void requestCompleted(int code, AsDaemonRequest *request, bool cancelled);
    // The daemon has accepted the request and its identifier is set; before any completion.
    void accepted(AsDaemonRequest *request);
    // The daemon's answer to the call is in and has been dealt with, whatever it was.
    void answered(AsDaemonRequest *request);

public slots:
    // The daemon's completion of this request: the router calls it only for the identifier
    // that the request is listed under.
    virtual void onRequestCompleted(int code, qulonglong accountId, int request) = 0;
    virtual void onCancelled(QMailServiceAction::Status::ErrorCode code);

protected:
    // The daemon's answer is in and carries an identifier (already recorded).
    virtual void onAccepted();
    // The call failed (D-Bus error, which includes running out of time) or the daemon refused
    // it (-1, error invalid). Reports failureCode(error) and ends.
    virtual void onCallFailed(const QDBusError &error);
    // The code to report for a call that failed with `error`: the timed-out code when the call
    // ran out of its limit, -1 for any other failure or a refusal.
    int failureCode(const QDBusError &error) const;
    // The call, with the answer still out; replaces a pending one.
    void startCall(const QDBusPendingCall &pending);
    void disconnectFromDaemon();
    // After its report a request takes no further action: it stops listening to the daemon and
    // to cancellations, and is deleted on the next pass of the event loop.
    void finish();
    // Records the daemon's identifier; a request still listening then hears completions under
    // the new identifier only, also one that came before the answer.
    void setRequestId(int id);

    int requestId;
    RequestHost &service;
    QMailAccountId account;
    Call call;

private:
    void onAnswered(QDBusPendingCallWatcher *watcher);
    void takeAnswer(const QDBusPendingReply<int> &reply);

    // The service's router outlives the requests in every ordinary teardown; the guard covers
    // requests that a test parents elsewhere.
    QPointer<RequestRouter> router;
    QMetaObject::Connection cancelConnection;
    QDBusPendingCallWatcher *pendingCall = nullptr;
    QDBusPendingCallWatcher *answeredCall = nullptr;
    // Since the call went out: whether a failure is a run-out.
    QElapsedTimer callClock;
    QString owner;
    // Set when the request was cancelled while its call was out: the daemon is told to drop
    // the request once its identifier is known.
    int cancelCode = 0;
    bool cancelledWhilePending = false;
    bool listening;
    bool ended = false;
};

#endif
