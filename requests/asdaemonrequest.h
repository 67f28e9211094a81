#ifndef ASDAEMONREQUEST_H
#define ASDAEMONREQUEST_H

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QDBusReply>
#include <QObject>

#include <functional>

class ZelService;

// One daemon call, bound with all its arguments but not yet made. The scheduler decides when
// it runs (execute()); the daemon answers with a request identifier at once and reports the
// outcome later through requestCompleted(int, qulonglong, int), which every request of every
// service hears and matches by identifier. A request is a child of the source or sink that
// made it and deletes itself once it has reported.
class AsDaemonRequest : public QObject
{
    Q_OBJECT

public:
    using Call = std::function<QDBusReply<int>()>;

    AsDaemonRequest(ZelService &service, const QMailAccountId &account, const Call &call, QObject *parent);

    // The daemon's identifier for the call, or -1 when the call failed or was refused.
    virtual int execute();

    // -2 until execute() has succeeded; the liveness check asks the daemon under this number.
    int requestIdentifier() const;

signals:
    void requestCompleted(int code, AsDaemonRequest *request, bool cancelled);
    // Declared for peers of the interface; nothing here emits it.
    void requestSet(AsDaemonRequest *daemonRequest);

public slots:
    virtual void onRequestCompleted(int code, qulonglong accountId, int request) = 0;
    virtual void onCancelled(QMailServiceAction::Status::ErrorCode code);

protected:
    void disconnectFromDaemon();
    // After its report a request takes no further action: it stops listening to the daemon and
    // to cancellations, and is deleted on the next pass of the event loop.
    void finish();

    int requestId;
    ZelService &service;
    QMailAccountId account;
    Call call;
};

#endif
