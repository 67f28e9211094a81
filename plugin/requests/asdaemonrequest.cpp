#include "asdaemonrequest.h"

#include "daemoncall.h"
#include "requesthost.h"
#include "requestrouter.h"
#include "requestscheduler.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <zelqmfcompat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QThread>

namespace {

// Only an identifier can be followed: -1 is the daemon's refusal, and no completion can ever
// name another negative answer, since completions are routed by identifier and negative ones
// are nobody's.
bool isTaken(const QDBusPendingReply<int> &reply)
{
    return !reply.isError() && reply.value() >= 0;
}

// The call of a request that was cancelled before its answer and is deleted, inside the event
// loop, before the answer came (its service is going: an account removed or changed). The
// daemon must still drop what it takes, and the message server's thread may not wait for the
// answer: this waits for it instead, belongs to no service, and goes once the answer is in,
// which the call limit guarantees.
class LateAbort : public QObject
{
public:
    LateAbort(const QDBusPendingCall &call, const Activesync::AsDBusInterface &daemon, int code)
        : bus(daemon.connection())
        , service(daemon.service())
        , path(daemon.path())
        , interface(daemon.interface())
        , code(code)
    {
        auto *watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, &LateAbort::onAnswered);
    }

private:
    void onAnswered(QDBusPendingCallWatcher *watcher)
    {
        const QDBusPendingReply<int> reply = *watcher;
        if (isTaken(reply)) {
            qMailLog(Messaging) << "aborting request" << reply.value() << "cancelled before it was accepted";
            QDBusMessage abort = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("abortRequest"));
            abort << reply.value() << code;
            bus.call(abort, QDBus::NoBlock);
        }
        deleteLater();
    }

    QDBusConnection bus;
    const QString service;
    const QString path;
    const QString interface;
    const int code;
};

} // namespace

AsDaemonRequest::AsDaemonRequest(RequestHost &service, const QMailAccountId &account, const Call &call, QObject *parent)
    : QObject(parent)
    , requestId(Activesync::NoRequestId)
    , service(service)
    , account(account)
    , call(call)
    , router(service.requestRouter())
    , listening(true)
{
    router->add(this, requestId);
    cancelConnection = service.onCancellation(this, [this](RequestHost::ErrorCode code) { onCancelled(code); });
    // Made before any connection of the creator, so the scheduler always sees a report first.
    connect(this, &AsDaemonRequest::requestCompleted, service.scheduler(), &RequestScheduler::onRequestCompleted);
}

AsDaemonRequest::~AsDaemonRequest()
{
    // A request deleted with its parent before it ended must not stay listed, and its call
    // must not be counted as one still out.
    if (pendingCall && router)
        router->callEnded();
    disconnectFromDaemon();
    // Cancelled while its call was out, and going before the answer: the daemon would go on
    // with a request that nobody follows.
    if (pendingCall && cancelledWhilePending) {
        if (QThread::currentThread()->loopLevel() > 0) {
            // An account removed or changed: the event loop goes on and delivers the answer.
            new LateAbort(*pendingCall, *service.daemonInterface(), cancelCode);
        } else {
            // The server is stopping, after its event loop: no later answer would be heard,
            // and nobody is served any more, so this waits, within the call limit.
            QDBusPendingCall pending = *pendingCall;
            pending.waitForFinished();
            const QDBusPendingReply<int> reply = pending;
            if (isTaken(reply))
                DaemonCall::abortRequest(service.daemonInterface(), reply.value(), cancelCode);
        }
    }
}

void AsDaemonRequest::execute()
{
    startCall(call());
}

void AsDaemonRequest::startCall(const QDBusPendingCall &pending)
{
    // This may run inside the answered watcher's own signal.
    if (answeredCall) {
        answeredCall->deleteLater();
        answeredCall = nullptr;
    }
    if (pendingCall) {
        delete pendingCall;
        if (router)
            router->callEnded();
    }
    // A child of the request: a request deleted meanwhile hears nothing of its answer.
    pendingCall = new QDBusPendingCallWatcher(pending, this);
    callClock.start();
    if (router)
        router->callStarted();
    connect(pendingCall, &QDBusPendingCallWatcher::finished, this, &AsDaemonRequest::onAnswered);
}

void AsDaemonRequest::onAnswered(QDBusPendingCallWatcher *watcher)
{
    if (watcher != pendingCall)
        return;
    pendingCall = nullptr;
    // Not deleted in its own signal, and not deleted later either, which would post an event
    // for every answer: it goes with the request, or with the request's next call.
    answeredCall = watcher;
    const QDBusPendingReply<int> reply = *watcher;
    // What the call holds (its message, the reply, QtDBus's bookkeeping) goes with the answer,
    // not with a request that may wait long for its completion, and that would free it only
    // after the completion, on the way to the action's end.
    static_cast<QDBusPendingCall &>(*watcher) = QDBusPendingCall::fromCompletedCall(QDBusMessage());
    takeAnswer(reply);
    emit answered(this);
}

void AsDaemonRequest::takeAnswer(const QDBusPendingReply<int> &reply)
{
    const bool taken = isTaken(reply);

    if (cancelledWhilePending) {
        // Already reported cancelled; what the daemon took it must drop again.
        if (taken) {
            qMailLog(Messaging) << "aborting request" << reply.value() << "cancelled before it was accepted";
            DaemonCall::abortRequest(service.daemonInterface(), reply.value(), cancelCode);
        }
        if (router)
            router->callEnded();
        finish();
        return;
    }

    if (!taken) {
        if (router)
            router->callEnded();
        onCallFailed(reply.error());
        return;
    }

    owner = reply.reply().service();
    setRequestId(reply.value());
    onAccepted();
    emit accepted(this);
    // A completion that came before this answer is heard now; the call counts as out until
    // then, so that such a completion is kept until here.
    if (router) {
        if (listening)
            router->deliverEarly(this, requestId);
        router->callEnded();
    }
}

void AsDaemonRequest::onAccepted()
{
}

void AsDaemonRequest::onCallFailed(const QDBusError &error)
{
    if (error.isValid()) {
        qMailLog(Messaging) << "Request has returned an error" << error.name();
    }
    emit requestCompleted(failureCode(error), this, false);
    finish();
}

int AsDaemonRequest::failureCode(const QDBusError &error) const
{
    if (callClock.isValid() && DaemonCall::ranOut(error, callClock.elapsed(), DaemonCall::callLimit(service.daemonInterface()))) {
        qMailLog(Messaging) << "no answer within the call limit of" << DaemonCall::callLimit(service.daemonInterface()) << "ms";
        return timedOutCode();
    }
    return Activesync::ResultRefused;
}

int AsDaemonRequest::requestIdentifier() const
{
    return requestId;
}

bool AsDaemonRequest::isPending() const
{
    return pendingCall != nullptr;
}

bool AsDaemonRequest::hasEnded() const
{
    return ended;
}

QString AsDaemonRequest::acceptedBy() const
{
    return owner;
}

void AsDaemonRequest::onCancelled(QMailServiceAction::Status::ErrorCode code)
{
    qMailLog(Messaging) << "cancelling as-daemon request" << requestId << "with code" << int(code);

    // A completion arriving before the deletion must not be reported a second time.
    disconnectFromDaemon();
    if (pendingCall) {
        // The identifier is not known yet: the abort follows the answer.
        cancelledWhilePending = true;
        cancelCode = daemonErrorCode(code);
        disconnect(cancelConnection);
        ended = true;
        emit requestCompleted(daemonErrorCode(code), this, true);
        return;
    }
    // One held back for a place never reached the daemon: there is nothing to abort.
    if (requestId != Activesync::NoRequestId)
        DaemonCall::abortRequest(service.daemonInterface(), requestId, daemonErrorCode(code));

    emit requestCompleted(daemonErrorCode(code), this, true);
    finish();
}

void AsDaemonRequest::onDaemonLost()
{
    qMailLog(Messaging) << "daemon gone, request" << requestId << "fails";
    emit requestCompleted(Activesync::ResultRefused, this, false);
    finish();
}

int AsDaemonRequest::onFoundDead(int code)
{
    finish();
    return code;
}

void AsDaemonRequest::withdraw()
{
    if (cancelledWhilePending && pendingCall) {
        // Kept until the answer, which the abort needs.
        ended = true;
        disconnectFromDaemon();
        disconnect(cancelConnection);
        return;
    }
    finish();
}

void AsDaemonRequest::abortWhenAccepted(int code)
{
    if (!pendingCall)
        return;
    cancelledWhilePending = true;
    cancelCode = code;
}

void AsDaemonRequest::setRequestId(int id)
{
    if (listening && router)
        router->move(this, requestId, id);
    requestId = id;
}

void AsDaemonRequest::disconnectFromDaemon()
{
    if (!listening)
        return;
    listening = false;
    if (router)
        router->remove(this, requestId);
}

void AsDaemonRequest::finish()
{
    ended = true;
    disconnectFromDaemon();
    disconnect(cancelConnection);
    if (pendingCall) {
        delete pendingCall;
        pendingCall = nullptr;
        if (router)
            router->callEnded();
    }
    deleteLater();
}
