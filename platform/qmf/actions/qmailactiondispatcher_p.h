#ifndef QMAILACTIONDISPATCHER_P_H
#define QMAILACTIONDISPATCHER_P_H

// Not part of QMF's API. The client library cannot link the message-server library, so client
// actions reach the server through this interface: the message server implements it and
// registers itself as the one dispatcher of the process.

#include "qmailactionrequest_p.h"
#include "qmailglobal.h"
#include "qmailserviceaction.h"

#include <QString>
#include <QVariant>

#include <functional>

class QMF_EXPORT QMailActionDispatcher
{
public:
    virtual ~QMailActionDispatcher();

    // The registered dispatcher, or null while no message server exists.
    static QMailActionDispatcher *instance();

    // Called from the event loop, never inside the client's call: the action is Pending and
    // belongs to the dispatcher until it ends.
    virtual void dispatch(QMailServiceAction *action, const QMailActionRequest &request) = 0;
    // The client withdrew the running request of the action (from the event loop).
    virtual void cancel(QMailServiceAction *action) = 0;
    // Called from the action's destructor while the action is running: forget it at once, and
    // emit nothing on it any more.
    virtual void actionDestroyed(QMailServiceAction *action) = 0;

protected:
    QMailActionDispatcher() = default;

    // A later registration replaces an earlier one; unregistering only clears this dispatcher.
    static void registerDispatcher(QMailActionDispatcher *dispatcher);
    static void unregisterDispatcher(QMailActionDispatcher *dispatcher);

    // The dispatcher's side of an action: these change the action's state and emit its signals.
    static void setActivity(QMailServiceAction *action, QMailServiceAction::Activity activity);
    static void setConnectivity(QMailServiceAction *action, QMailServiceAction::Connectivity connectivity);
    static void setStatus(QMailServiceAction *action, const QMailServiceAction::Status &status);
    static void setProgress(QMailServiceAction *action, uint value, uint total);
    static void addMatchingMessageIds(QMailSearchAction *action, const QMailMessageIdList &ids);
    // Any other signal of an action, delivered the same way as the changes above.
    static void deliver(QObject *action, std::function<void()> emission);

private:
    Q_DISABLE_COPY(QMailActionDispatcher)
};

#endif
