#include "asdaemonoperationrequest.h"

#include <zelqmfcompat.h>

AsDaemonOperationRequest::AsDaemonOperationRequest(RequestHost &service, const QMailAccountId &account,
                                                   const Call &call, QObject *parent)
    : AsDaemonRequest(service, account, call, parent)
{
}

void AsDaemonOperationRequest::onRequestCompleted(int code, qulonglong accountId, int request)
{
    // The router calls this only with the identifier the request is listed under. Identifiers
    // are the daemon's and unique across accounts, so the account is not compared either.
    qMailLog(Messaging) << "request completed signal received code" << code << "for Account" << accountId
                        << "Request" << request;
    emit requestCompleted(code, this, false);
    finish();
}
