#include "requestscheduler.h"

#include "asdaemonrequest.h"
#include "daemoncall.h"
#include "requesthost.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <zelqmfcompat.h>

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <memory>

RequestScheduler::RequestScheduler(RequestHost &service, QObject *parent)
    : QObject(parent)
    , service(service)
{
    // A cancellation ends the action whatever its requests do: general requests report
    // themselves cancelled, but a send request only marks itself and ends silently later, so
    // without this its entry would hold the next action open.
    service.onCancellation(this, [this](RequestHost::ErrorCode) {
        requests.clear();
        secondRequests.clear();
        dropHeld();
        failed = false;
    });
}

int RequestScheduler::addRequest(AsDaemonRequest *request)
{
    if (requests.contains(request)) {
        qMailLog(Messaging) << "Something wrong. Request" << request << "has already been added into requests queue!";
        return Activesync::ResultRefused;
    }

    requests.insert(request);
    track(request);
    service.startWaiting();

    // The call goes out now, or once a place is free; its answer, and a failure with it, comes
    // through the event loop.
    run(request);
    qMailLog(Messaging) << "Request" << request << "has been added into requests queue";
    return 0;
}

void RequestScheduler::run(AsDaemonRequest *request)
{
    if (callsOut.size() >= MaxCallsOut) {
        held.push_back(request);
        heldSet.insert(request);
        return;
    }
    callsOut.insert(request);
    request->execute();
}

void RequestScheduler::callAnswered(QObject *request)
{
    if (callsOut.remove(request))
        runHeld();
}

void RequestScheduler::runHeld()
{
    while (!held.empty() && callsOut.size() < MaxCallsOut) {
        AsDaemonRequest *next = held.front();
        held.pop_front();
        heldSet.remove(next);
        run(next);
    }
}

void RequestScheduler::unhold(AsDaemonRequest *request)
{
    if (heldSet.remove(request))
        held.erase(std::find(held.begin(), held.end(), request));
}

void RequestScheduler::dropHeld()
{
    // Unattended requests wait on for their place: nothing that ends an action ends them.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [this](AsDaemonRequest *request) {
                                  if (unattended.contains(request))
                                      return false;
                                  heldSet.remove(request);
                                  return true;
                              }),
               held.end());
}

void RequestScheduler::addUnattendedRequest(AsDaemonRequest *request)
{
    unattended.insert(request);
    track(request);
    run(request);
}

bool RequestScheduler::checkUnattended(Activesync::AsDBusInterface *daemon)
{
    for (QObject *object : qAsConst(unattended)) {
        AsDaemonRequest *request = tracked.value(object);
        // Held, or its call still out: not taken yet, its own limit covers it.
        if (!request || heldSet.contains(request) || request->isPending() || request->hasEnded())
            continue;
        completeUnlessAlive(daemon, request, [](bool) {});
    }
    return !unattended.isEmpty();
}

void RequestScheduler::addSecondQueueRequest(AsDaemonRequest *request)
{
    if (secondRequests.contains(request)) {
        qMailLog(Messaging) << "Something wrong. Request" << request << "has already been added into second requests queue!";
        return;
    }
    secondRequests.append(request);
    track(request);
    qMailLog(Messaging) << "Request" << request << "has been added into second requests queue";
}

void RequestScheduler::onRequestCompleted(int code, AsDaemonRequest *request, bool canceled)
{
    // No action waits for an unattended request, and its end is no cancellation of one.
    if (unattended.contains(request))
        return;
    if (canceled) {
        // The service's cancellation leaves the waiting state; no completion follows.
        requests.clear();
        secondRequests.clear();
        dropHeld();
        failed = false;
        qMailLog(Messaging) << "void RequestScheduler::onRequestCompleted(int, AsDaemonRequest*, bool)" << "operation cancelled";
        return;
    }

    // An action in which one request failed has failed, whatever the requests after it say;
    // the first failure names the reason.
    if (!failed && statusErrorCode(code) != QMailServiceAction::Status::ErrNoError) {
        failed = true;
        firstFailure = code;
    }

    if (code == Activesync::ResultRefused && !secondRequests.isEmpty() && request == secondRequests.constFirst()) {
        qMailLog(Messaging) << "Second Queue Request execute returned -1";
    }

    requests.remove(request);
    if (!requests.isEmpty())
        return;

    secondRequests.removeOne(request);
    if (secondRequests.isEmpty()) {
        const int outcome = failed ? firstFailure : code;
        failed = false;
        service.stopWaiting(outcome);
        emit actionCompleted(statusErrorCode(outcome) == QMailServiceAction::Status::ErrNoError);
        qMailLog(Messaging) << "Action Completed signal is emited";
        return;
    }

    AsDaemonRequest *next = secondRequests.constFirst();
    run(next);
    qMailLog(Messaging) << "start request in second queue";
}

void RequestScheduler::completeUnlessAlive(Activesync::AsDBusInterface *daemon, AsDaemonRequest *request,
                                           const std::function<void(bool alive)> &answered)
{
    auto *watcher = new QDBusPendingCallWatcher(DaemonCall::isRequestAlive(daemon, request->requestIdentifier()), this);
    const QPointer<AsDaemonRequest> guarded(request);
    QElapsedTimer asked;
    asked.start();
    const int limit = DaemonCall::callLimit(daemon);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, guarded, answered, asked, limit] {
        watcher->deleteLater();
        const QDBusPendingReply<int> reply = *watcher;
        // Ended meanwhile (its completion came): no question any more.
        if (!guarded || guarded->hasEnded()) {
            answered(false);
            return;
        }
        if (reply.isError() || reply.value() < 0) {
            // The daemon is gone, or will not say (-1 is its refusal, never "alive"): whatever
            // the request was doing, nobody will report it. A daemon that did not answer in
            // time is not one that refused.
            const bool timedOut = reply.isError() && DaemonCall::ranOut(reply.error(), asked.elapsed(), limit);
            endDead(guarded.data(), timedOut ? timedOutCode() : Activesync::ResultRefused);
            answered(false);
            return;
        }
        if (reply.value() == 0) {
            // Finished or unknown at the daemon. Its completion may have been sent just before
            // this answer: everything received before it is handled first, and only a request
            // still waiting then is taken for dead.
            QMetaObject::invokeMethod(
                this,
                [this, guarded, answered] {
                    if (guarded && !guarded->hasEnded())
                        endDead(guarded.data(), Activesync::ResultOk);
                    answered(false);
                },
                Qt::QueuedConnection);
            return;
        }
        answered(true);
    });
}

void RequestScheduler::endDead(AsDaemonRequest *request, int code)
{
    // The request ends here too: a later daemon may hand its identifier to another request.
    onRequestCompleted(request->onFoundDead(code), request, false);
}

bool RequestScheduler::isIdle() const
{
    return requests.isEmpty() && secondRequests.isEmpty();
}

bool RequestScheduler::withdraw(AsDaemonRequest *request)
{
    requests.remove(request);
    secondRequests.removeOne(request);
    unhold(request);
    request->withdraw();
    return requests.isEmpty() && secondRequests.isEmpty();
}

bool RequestScheduler::checkRequests(Activesync::AsDBusInterface *daemon, QObject *context, const CheckDone &done)
{
    if (checking)
        return false;
    if (!daemon || isIdle()) {
        done(false);
        return true;
    }

    QVector<AsDaemonRequest *> asked;
    if (!requests.isEmpty()) {
        // A held request lives: its call is not made yet. Asking the running ones ends the dead
        // among them, which frees places for it.
        for (AsDaemonRequest *request : qAsConst(requests)) {
            if (!heldSet.contains(request))
                asked.append(request);
        }
    } else {
        // The one that runs. Held back for a place (unattended sends may hold them all), it has
        // not reached the daemon yet: it lives, and asking under no identifier would take it for
        // one that has ended.
        AsDaemonRequest *first = secondRequests.constFirst();
        if (heldSet.contains(first)) {
            done(true);
            return true;
        }
        asked.append(first);
    }
    for (AsDaemonRequest *request : qAsConst(asked)) {
        if (request->isPending()) {
            checkAfterAnswer(request, daemon, context, done);
            return true;
        }
    }

    checking = true;
    askInTurn(daemon, asked, 0, context, done);
    return true;
}

void RequestScheduler::askInTurn(Activesync::AsDBusInterface *daemon, const QVector<AsDaemonRequest *> &asked,
                                 int next, const QPointer<QObject> &context, const CheckDone &done)
{
    // One question at a time, in turn, up to the first request that lives: the others need no
    // asking then. Requests that ended meanwhile are passed over.
    while (next < asked.size() && !requests.contains(asked.at(next)) && !secondRequests.contains(asked.at(next)))
        ++next;
    if (next == asked.size()) {
        checking = false;
        if (context)
            done(!isIdle());
        return;
    }
    completeUnlessAlive(daemon, asked.at(next), [this, daemon, asked, next, context, done](bool alive) {
        if (!alive) {
            askInTurn(daemon, asked, next + 1, context, done);
            return;
        }
        checking = false;
        if (context)
            done(true);
    });
}

void RequestScheduler::checkAfterAnswer(AsDaemonRequest *request, Activesync::AsDBusInterface *daemon, QObject *context,
                                        const CheckDone &done)
{
    // Its identifier is not known yet: the check is made once the answer is in, as if the
    // call had just returned. A request deleted before its answer asks nobody.
    checking = true;
    const QPointer<QObject> guardedContext(context);
    auto *once = new QObject(this);
    const auto resume = [this, once, daemon, guardedContext, done] {
        delete once;
        checking = false;
        if (guardedContext)
            checkRequests(daemon, guardedContext.data(), done);
    };
    connect(request, &AsDaemonRequest::answered, once, resume);
    connect(request, &QObject::destroyed, once, resume);
}

void RequestScheduler::track(AsDaemonRequest *request)
{
    QObject *object = request;
    if (tracked.contains(object))
        return;
    tracked.insert(object, request);
    connect(request, &QObject::destroyed, this, [this](QObject *gone) { forget(gone); });
    connect(request, &AsDaemonRequest::answered, this, [this](AsDaemonRequest *answered) { callAnswered(answered); });
}

void RequestScheduler::forget(QObject *object)
{
    AsDaemonRequest *request = tracked.take(object);
    unattended.remove(object);
    requests.remove(request);
    secondRequests.removeOne(request);
    unhold(request);
    // A request deleted with its call out frees its place, but the next one goes out only on a
    // later pass of the event loop: when the service itself goes, its requests are deleted one
    // after the other, and a call made in between would have nobody to hear its outcome.
    if (callsOut.remove(object))
        QMetaObject::invokeMethod(this, [this] { runHeld(); }, Qt::QueuedConnection);
}
