#include "asdaemonrequest.h"

#include "requesthost.h"
#include "requestrouter.h"
#include "requestscheduler.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <zelqmfcompat.h>

AsDaemonRequest::AsDaemonRequest(RequestHost &service, const QMailAccountId &account, const Call &call, QObject *parent)
    : QObject(parent)
    , requestId(Activesync::NoRequestId)
    , service(service)
    , account(account)
    , call(call)
    , router(service.requestRouter())
    , listening(true)
{
    // Listed before anything else can happen to it: a completion under -2 reaches every
    // request that has not been executed yet.
    router->add(this, requestId);
    cancelConnection = service.onCancellation(this, [this](RequestHost::ErrorCode code) { onCancelled(code); });
    // Made before any connection of the creator, so the scheduler always sees a report first.
    connect(this, &AsDaemonRequest::requestCompleted, service.scheduler(), &RequestScheduler::onRequestCompleted);
}

AsDaemonRequest::~AsDaemonRequest()
{
    // A request deleted with its parent before it ended must not stay listed.
    disconnectFromDaemon();
}

int AsDaemonRequest::execute()
{
    const QDBusReply<int> reply = call();
    if (reply.error().isValid()) {
        qMailLog(Messaging) << "Request has returned an error" << reply.error().name();
    } else if (reply.value() != Activesync::ResultRefused) {
        setRequestId(reply.value());
        return requestId;
    }

    // Reported before execute() returns: the scheduler is re-entered from here.
    emit requestCompleted(Activesync::ResultRefused, this, false);
    finish();
    return Activesync::ResultRefused;
}

int AsDaemonRequest::requestIdentifier() const
{
    return requestId;
}

void AsDaemonRequest::onCancelled(QMailServiceAction::Status::ErrorCode code)
{
    qMailLog(Messaging) << "cancelling as-daemon request" << requestId << "with code" << int(code);

    // A completion arriving before the deletion must not be reported a second time.
    disconnectFromDaemon();
    service.daemonInterface()->abortRequest(requestId, daemonErrorCode(code), QDBus::Block);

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
    finish();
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
    disconnectFromDaemon();
    disconnect(cancelConnection);
    deleteLater();
}
