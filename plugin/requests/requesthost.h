#ifndef REQUESTHOST_H
#define REQUESTHOST_H

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QMetaObject>

#include <functional>

namespace Activesync {
class AsDBusInterface;
}
class QObject;
class RequestRouter;
class RequestScheduler;

// What the requests, the scheduler, the source and the sink need of the account's service: the
// daemon proxy, the router of its completions, the scheduler, the waiting state that keeps QMF's
// action alive, and the service's cancellation. Kept this small so that none of them depends on
// the service itself, which owns them all.
class RequestHost
{
public:
    using ErrorCode = QMailServiceAction::Status::ErrorCode;

    virtual QMailAccountId accountId() const = 0;
    virtual Activesync::AsDBusInterface *daemonInterface() const = 0;
    // Hands the daemon's completions to the service's requests by identifier.
    virtual RequestRouter *requestRouter() const = 0;
    virtual RequestScheduler *scheduler() const = 0;

    // The waiting state: while an action is outstanding, the service keeps advancing the
    // progress shown to QMF. startWaiting() is false when the service was waiting already;
    // stopWaiting() ends the action's waiting with a daemon code.
    virtual bool startWaiting() = 0;
    virtual void stopWaiting(int code) = 0;
    // Leaves the waiting state without any report, for an action that has ended elsewhere.
    virtual void abandonWaiting() = 0;
    virtual bool isWorking() const = 0;
    // The daemon's own progress of a download; once the counter is not allowed, only these
    // values are shown.
    virtual void setProgress(int progress, int total) = 0;
    virtual void allowProgressCounter(bool allow) = 0;

    // The service's status report, through which a send request reports its message's outcome.
    virtual void updateStatus(ErrorCode code, const QString &text, const QMailAccountId &accountId,
                              const QMailFolderId &folderId, const QMailMessageId &messageId, quint64 action) = 0;

    // Runs `slot` with QMF's cancel code whenever the service cancels its action, while
    // `receiver` lives; every party hears it in the order it subscribed.
    virtual QMetaObject::Connection onCancellation(QObject *receiver, std::function<void(ErrorCode)> slot) = 0;

protected:
    ~RequestHost() = default;
};

#endif
