#ifndef ASDAEMONOPERATIONREQUEST_H
#define ASDAEMONOPERATIONREQUEST_H

#include "asdaemonrequest.h"

// The request of every source operation (synchronisation, folder and message lists, downloads,
// flag and delete synchronisation, search) and of the sink's Sent-folder synchronisation.
class AsDaemonOperationRequest : public AsDaemonRequest
{
    Q_OBJECT

public:
    AsDaemonOperationRequest(RequestHost &service, const QMailAccountId &account, const Call &call, QObject *parent);

public slots:
    void onRequestCompleted(int code, qulonglong accountId, int request) override;
};

#endif
