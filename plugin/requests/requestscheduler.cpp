#include "requestscheduler.h"

#include "asdaemonrequest.h"
#include "requesthost.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <zelqmfcompat.h>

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
        failed = false;
    });
}

int RequestScheduler::addRequest(AsDaemonRequest *request)
{
    if (requests.contains(request)) {
        qMailLog(Messaging) << "Something wrong. Request" << request << "has already been added into requests queue!";
        return Activesync::ResultRefused;
    }

    // Inserted before it runs: a failed call reports back from inside execute().
    requests.insert(request);
    track(request);
    service.startWaiting();

    const int result = request->execute();
    qMailLog(Messaging) << "Request" << request << "has been added into requests queue";
    return result;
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
    if (canceled) {
        // The service's cancellation leaves the waiting state; no completion follows.
        requests.clear();
        secondRequests.clear();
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
    const int result = next->execute();
    qMailLog(Messaging) << "start request in second queue";
    if (result == Activesync::ResultRefused) {
        qMailLog(Messaging) << "Second Queue Request execute returned -1";
    }
}

bool RequestScheduler::completeUnlessAlive(Activesync::AsDBusInterface *daemon, AsDaemonRequest *request)
{
    if (!daemon || !request)
        return false;

    const QDBusReply<int> reply = daemon->isRequestAlive(request->requestIdentifier(), QDBus::Block);
    if (reply.error().isValid() || reply.value() < 0) {
        // The daemon is gone, or will not say (-1 is its refusal, never "alive"): whatever the
        // request was doing, nobody will report it.
        onRequestCompleted(request->onFoundDead(Activesync::ResultRefused), request, false);
        return false;
    }
    if (reply.value() == 0) {
        // Finished or unknown at the daemon while its completion never reached us. The request
        // ends here too: a later daemon may hand its identifier to another request.
        onRequestCompleted(request->onFoundDead(Activesync::ResultOk), request, false);
        return false;
    }
    return true;
}

bool RequestScheduler::isIdle() const
{
    return requests.isEmpty() && secondRequests.isEmpty();
}

bool RequestScheduler::withdraw(AsDaemonRequest *request)
{
    requests.remove(request);
    secondRequests.removeOne(request);
    request->withdraw();
    return requests.isEmpty() && secondRequests.isEmpty();
}

bool RequestScheduler::checkRequests(Activesync::AsDBusInterface *daemon)
{
    if (!daemon)
        return false;

    if (!requests.isEmpty()) {
        // Completing a dead request changes the set, so walk a copy.
        const QSet<AsDaemonRequest *> snapshot = requests;
        for (AsDaemonRequest *request : snapshot) {
            if (!requests.contains(request))
                continue;
            if (completeUnlessAlive(daemon, request))
                return true;
        }
        return !secondRequests.isEmpty();
    }

    if (secondRequests.isEmpty())
        return false;

    completeUnlessAlive(daemon, secondRequests.constFirst());
    return !secondRequests.isEmpty();
}

void RequestScheduler::track(AsDaemonRequest *request)
{
    QObject *object = request;
    if (tracked.contains(object))
        return;
    tracked.insert(object, request);
    connect(request, &QObject::destroyed, this, [this](QObject *gone) { forget(gone); });
}

void RequestScheduler::forget(QObject *object)
{
    AsDaemonRequest *request = tracked.take(object);
    requests.remove(request);
    secondRequests.removeOne(request);
}
