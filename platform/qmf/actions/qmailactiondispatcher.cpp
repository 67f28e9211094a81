#include "qmailactiondispatcher_p.h"

namespace {

// One message server per process; the pointer is only touched on the main thread.
QMailActionDispatcher *registeredDispatcher = nullptr;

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
}

void QMailActionDispatcher::unregisterDispatcher(QMailActionDispatcher *dispatcher)
{
    if (registeredDispatcher == dispatcher)
        registeredDispatcher = nullptr;
}

// In QMF the server's answers travel to the client over IPC, so a service never sees the client
// action change inside its own signal emission (a service may still look at an action of its own
// right after reporting). The stand-in keeps that: every change reaches the action on a later
// pass of the event loop, in the order it was made, and is dropped if the action is gone.
void QMailActionDispatcher::setActivity(QMailServiceAction *action, QMailServiceAction::Activity activity)
{
    QMetaObject::invokeMethod(action, [action, activity] { action->setActivity(activity); }, Qt::QueuedConnection);
}

void QMailActionDispatcher::setConnectivity(QMailServiceAction *action,
                                            QMailServiceAction::Connectivity connectivity)
{
    QMetaObject::invokeMethod(action, [action, connectivity] { action->setConnectivity(connectivity); },
                              Qt::QueuedConnection);
}

void QMailActionDispatcher::setStatus(QMailServiceAction *action, const QMailServiceAction::Status &status)
{
    QMetaObject::invokeMethod(action, [action, status] { action->setStatus(status); }, Qt::QueuedConnection);
}

void QMailActionDispatcher::setProgress(QMailServiceAction *action, uint value, uint total)
{
    QMetaObject::invokeMethod(action, [action, value, total] { action->setProgress(value, total); },
                              Qt::QueuedConnection);
}

void QMailActionDispatcher::addMatchingMessageIds(QMailSearchAction *action, const QMailMessageIdList &ids)
{
    QMetaObject::invokeMethod(action, [action, ids] { action->addMatchingMessageIds(ids); }, Qt::QueuedConnection);
}

void QMailActionDispatcher::deliver(QObject *action, std::function<void()> emission)
{
    QMetaObject::invokeMethod(action, std::move(emission), Qt::QueuedConnection);
}
