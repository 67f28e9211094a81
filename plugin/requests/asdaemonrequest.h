#ifndef ASDAEMONREQUEST_H
#define ASDAEMONREQUEST_H

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QDBusReply>
#include <QObject>
#include <QPointer>

#include <functional>

class RequestRouter;
class RequestHost;

// One daemon call, bound with all its arguments but not yet made. The scheduler decides when
// it runs (execute()); the daemon answers with a request identifier at once and reports the
// outcome later through requestCompleted(int, qulonglong, int), which the service's router
// hands to the request listed under that identifier. A request is a child of the source or
// sink that made it and deletes itself once it has ended, whichever way it ends.
class AsDaemonRequest : public QObject
{
    Q_OBJECT

public:
    using Call = std::function<QDBusReply<int>()>;

    AsDaemonRequest(RequestHost &service, const QMailAccountId &account, const Call &call, QObject *parent);
    ~AsDaemonRequest() override;

    // The daemon's identifier for the call, or -1 when the call failed or was refused.
    virtual int execute();

    // -2 until execute() has succeeded; the liveness check asks the daemon under this number.
    int requestIdentifier() const;

    // The daemon that accepted this request has gone (its bus name lost or changed its owner):
    // no completion will ever come. Ends the request as a failed call (-1).
    virtual void onDaemonLost();
    // The liveness check found the request dead at the daemon (code 200: the daemon no longer
    // knows it; -1: the daemon cannot be reached). Ends the request without a report of its own
    // and answers the code that the scheduler is to count for it.
    virtual int onFoundDead(int code);
    // Withdrawn by its creator: it hears nothing more and is deleted, without a report.
    void withdraw();

signals:
    void requestCompleted(int code, AsDaemonRequest *request, bool cancelled);

public slots:
    // The daemon's completion of this request: the router calls it only for the identifier
    // that the request is listed under.
    virtual void onRequestCompleted(int code, qulonglong accountId, int request) = 0;
    virtual void onCancelled(QMailServiceAction::Status::ErrorCode code);

protected:
    void disconnectFromDaemon();
    // After its report a request takes no further action: it stops listening to the daemon and
    // to cancellations, and is deleted on the next pass of the event loop.
    void finish();
    // Records the daemon's identifier; a request still listening then hears completions under
    // the new identifier only.
    void setRequestId(int id);

    int requestId;
    RequestHost &service;
    QMailAccountId account;
    Call call;

private:
    // The service's router outlives the requests in every ordinary teardown; the guard covers
    // requests that a test parents elsewhere.
    QPointer<RequestRouter> router;
    QMetaObject::Connection cancelConnection;
    bool listening;
};

#endif
