/*
 * Runs one bound daemon call and reports how it ended. The constructor connects the request to the
 * daemon, to the service's cancellations and to the scheduler; execute() then makes the call and
 * keeps the identifier by which a later completion can be matched. A failed call and a
 * cancellation both end in requestCompleted() followed by finish().
 */
#include "asdaemonrequest.h"

#include "requestscheduler.h"
#include "statuserrorcode.h"
#include "zelservice.h"

#include <asdbusinterface.h>
#include <qmaillog.h>

AsDaemonRequest::AsDaemonRequest(ZelService &service, const QMailAccountId &account, const Call &call, QObject *parent)
    : QObject(parent)
    , requestId(-2)
    , service(service)
    , account(account)
    , call(call)
{
    connect(service.daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)),
            this, SLOT(onRequestCompleted(int,qulonglong,int)));
    connect(&service, SIGNAL(operationCanceled(QMailServiceAction::Status::ErrorCode)),
            this, SLOT(onCancelled(QMailServiceAction::Status::ErrorCode)));
    // Made before any connection of the creator, so the scheduler always sees a report first.
    connect(this, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)),
            service.scheduler(), SLOT(onRequestCompleted(int,AsDaemonRequest*,bool)));
}

// An error reply and an answer of -1 take the same path: requestId stays -2, code -1 is reported
// and the caller gets -1. An answer of 57 is stored and returned, with nothing reported yet.
int AsDaemonRequest::execute()
{
    const QDBusReply<int> reply = call();
    if (reply.error().isValid()) {
        qMailLog(Messaging) << "Request has returned an error" << reply.error().name();
    } else if (reply.value() != -1) {
        requestId = reply.value();
        return requestId;
    }

    // Reported before execute() returns: the scheduler is re-entered from here.
    emit requestCompleted(-1, this, false);
    finish();
    return -1;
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

void AsDaemonRequest::disconnectFromDaemon()
{
    disconnect(service.daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)),
               this, SLOT(onRequestCompleted(int,qulonglong,int)));
}

void AsDaemonRequest::finish()
{
    disconnectFromDaemon();
    disconnect(&service, SIGNAL(operationCanceled(QMailServiceAction::Status::ErrorCode)),
               this, SLOT(onCancelled(QMailServiceAction::Status::ErrorCode)));
    // Deferred because execute() and onCancelled() are still running on this object when they call
    // finish().
    deleteLater();
}
