#ifndef QMAILACTIONDISPATCHER_P_H
#define QMAILACTIONDISPATCHER_P_H

// Not part of QMF's API. The client library cannot link the message-server library, so client
// actions reach the server through this interface: the message server implements it and
// registers itself as the one dispatcher of the process.
//
// As in QMF, the server and its clients speak of an action only by its id: `(pid << 32) | n`,
// the pid of the process that made the request and a counter of that process's client library.
// The stand-in runs the message server and its client in one process, so it plays two: a client
// action made inside the server (by a service or anything it owns) counts as the server
// process's, with the real pid and a counter of its own; any other as the client process's, with
// the pid's top bit set, which no real process id has. What the server reports reaches every live
// action that carries the id, whoever it was meant for.

#include "qmailactionrequest_p.h"
#include "qmailglobal.h"
#include "qmailserviceaction.h"

#include <QString>
#include <QVariant>

#include <functional>

class QObject;

class QMF_EXPORT QMailActionDispatcher
{
public:
    virtual ~QMailActionDispatcher();

    // The registered dispatcher, or null while no message server exists.
    static QMailActionDispatcher *instance();

    // Called from the event loop, never inside the client's call: the action is Pending, and
    // the request carries its id.
    virtual void dispatch(QMailServiceAction *action, const QMailActionRequest &request) = 0;
    // The client withdrew the request of this id (from the event loop).
    virtual void cancel(quint64 actionId) = 0;
    // Whether an object belongs to the server process: a service, its source or sink, anything
    // they own, or anything made while the server runs a plugin's code.
    virtual bool ownsObject(const QObject *object) const = 0;
    // True while the server runs a plugin's code (creating a service, handing it a request).
    virtual bool runsPluginCode() const = 0;

    // The pid parts of the two processes the stand-in plays.
    static quint32 serverPid();
    static quint32 clientPid();

    // A new id for a request of the action, from the counter of the process it belongs to; the
    // action is known under it until its next request or its destruction.
    static quint64 newActionId(QMailServiceAction *action, bool inServer);
    static void forgetAction(QMailServiceAction *action);

protected:
    QMailActionDispatcher() = default;

    // A later registration replaces an earlier one; unregistering only clears this dispatcher.
    static void registerDispatcher(QMailActionDispatcher *dispatcher);
    static void unregisterDispatcher(QMailActionDispatcher *dispatcher);

    // The server's reports, by action id. In QMF they travel to the clients over IPC, so every
    // one reaches the actions on a later pass of the event loop, in the order made; an action that
    // has ended takes no further activity, status, progress or connectivity.
    static void setActivity(quint64 actionId, QMailServiceAction::Activity activity);
    static void setConnectivity(quint64 actionId, QMailServiceAction::Connectivity connectivity);
    static void setStatus(quint64 actionId, const QMailServiceAction::Status &status);
    static void setProgress(quint64 actionId, uint value, uint total);
    static void addMatchingMessageIds(quint64 actionId, const QMailMessageIdList &ids);
    // Any other signal of the action with this id, delivered the same way (also to an action that
    // has ended: the messages did leave).
    static void deliver(quint64 actionId, std::function<void(QMailServiceAction *)> emission);

private:
    Q_DISABLE_COPY(QMailActionDispatcher)
};

#endif
