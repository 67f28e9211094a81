#include "qmailactiondispatcher_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

namespace {

// One message server per process; everything here is only touched on the main thread.
QMailActionDispatcher *registeredDispatcher = nullptr;

// The live client actions by the id of their latest request.
QHash<quint64, QMailServiceAction *> &actionsById()
{
    static QHash<quint64, QMailServiceAction *> actions;
    return actions;
}

quint32 serverCounter = 0;
quint32 clientCounter = 0;
// Counts the server processes: the ids of one are used again by the next, so what an earlier
// one reported to its own actions must not reach the next one's.
quint32 serverGeneration = 0;

// Posted to the application object, so that all reports keep one order, as on QMF's one channel.
void post(quint64 actionId, std::function<void(QMailServiceAction *)> apply)
{
    QObject *courier = QCoreApplication::instance();
    if (!courier)
        return;
    const quint32 generation = serverGeneration;
    QMetaObject::invokeMethod(
        courier,
        [actionId, apply, generation] {
            if ((actionId >> 32) == QMailActionDispatcher::serverPid() && generation != serverGeneration)
                return;
            if (QMailServiceAction *action = actionsById().value(actionId))
                apply(action);
        },
        Qt::QueuedConnection);
}

} // namespace

QMailActionDispatcher::~QMailActionDispatcher() = default;

QMailActionDispatcher *QMailActionDispatcher::instance()
{
    return registeredDispatcher;
}

void QMailActionDispatcher::registerDispatcher(QMailActionDispatcher *dispatcher)
{
    if (registeredDispatcher && registeredDispatcher != dispatcher)
        qWarning("A second message server replaces the first as the dispatcher of client actions");
    registeredDispatcher = dispatcher;
    // A new server is a new server process, whose client library counts from 1 again, as the
    // server's own counter does.
    serverCounter = 0;
    ++serverGeneration;
}

void QMailActionDispatcher::unregisterDispatcher(QMailActionDispatcher *dispatcher)
{
    if (registeredDispatcher == dispatcher)
        registeredDispatcher = nullptr;
}

quint32 QMailActionDispatcher::serverPid()
{
    return quint32(QCoreApplication::applicationPid()) & 0x7fffffffu;
}

quint32 QMailActionDispatcher::clientPid()
{
    return serverPid() | 0x80000000u;
}

quint64 QMailActionDispatcher::newActionId(QMailServiceAction *action, bool inServer)
{
    forgetAction(action);
    const quint64 id = inServer ? (quint64(serverPid()) << 32) | ++serverCounter
                                : (quint64(clientPid()) << 32) | ++clientCounter;
    actionsById().insert(id, action);
    return id;
}

void QMailActionDispatcher::forgetAction(QMailServiceAction *action)
{
    if (action->m_actionId != 0) {
        auto it = actionsById().find(action->m_actionId);
        if (it != actionsById().end() && it.value() == action)
            actionsById().erase(it);
    }
}

void QMailActionDispatcher::setActivity(quint64 actionId, QMailServiceAction::Activity activity)
{
    post(actionId, [activity](QMailServiceAction *action) {
        if (action->isRunning())
            action->setActivity(activity);
    });
}

void QMailActionDispatcher::setConnectivity(quint64 actionId, QMailServiceAction::Connectivity connectivity)
{
    post(actionId, [connectivity](QMailServiceAction *action) {
        if (action->isRunning())
            action->setConnectivity(connectivity);
    });
}

void QMailActionDispatcher::setStatus(quint64 actionId, const QMailServiceAction::Status &status)
{
    post(actionId, [status](QMailServiceAction *action) {
        if (action->isRunning())
            action->setStatus(status);
    });
}

void QMailActionDispatcher::setProgress(quint64 actionId, uint value, uint total)
{
    post(actionId, [value, total](QMailServiceAction *action) {
        if (action->isRunning())
            action->setProgress(value, total);
    });
}

void QMailActionDispatcher::addMatchingMessageIds(quint64 actionId, const QMailMessageIdList &ids)
{
    post(actionId, [ids](QMailServiceAction *action) {
        if (QMailSearchAction *search = qobject_cast<QMailSearchAction *>(action))
            search->addMatchingMessageIds(ids);
    });
}

void QMailActionDispatcher::deliver(quint64 actionId, std::function<void(QMailServiceAction *)> emission)
{
    post(actionId, std::move(emission));
}
