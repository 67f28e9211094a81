#ifndef MESSAGESERVER_P_H
#define MESSAGESERVER_P_H

// The message server's own records, shared by its source files.

#include "messageserver.h"

#include <QBasicTimer>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

#include <memory>

// A Remote search that visits the source of one service after the other.
struct MessageServer::SearchJob
{
    SearchJob(QMailServiceAction *searchAction, const QMailActionRequest &searchRequest)
        : action(searchAction)
        , key(searchAction)
        , request(searchRequest)
    {
    }

    // Null once the client deleted the action; the search still goes on to its end.
    QPointer<QMailServiceAction> action;
    QMailServiceAction *key;
    QMailActionRequest request;
    // Accounts whose services are still to be searched, in ascending order.
    QMailAccountIdList remaining;
    bool cancelled = false;
};

struct MessageServer::QueuedAction
{
    QueuedAction(QMailServiceAction *clientAction, const QMailActionRequest &actionRequest,
                 const QSharedPointer<SearchJob> &searchJob = QSharedPointer<SearchJob>())
        : action(clientAction)
        , key(clientAction)
        , request(actionRequest)
        , search(searchJob)
    {
    }

    // Null for a request of the server's own, and once the client deleted the action; key keeps
    // its identity for actionDestroyed() and cancel(), and is cleared with it. Either way the
    // request still runs.
    QPointer<QMailServiceAction> action;
    QMailServiceAction *key;
    QMailActionRequest request;
    QSharedPointer<SearchJob> search;
};

struct MessageServer::RunningAction
{
    RunningAction(quint64 runSerial, const QueuedAction &runQueued)
        : serial(runSerial)
        , queued(runQueued)
    {
    }

    quint64 serial;
    QueuedAction queued;
    // The client action has its outcome (or was handed to the next service of a search); the
    // service stays held until it completes, is cancelled or times out.
    bool ended = false;
    // What the sink reported transmitted in this run, in the order reported: flagged at the
    // source once it is over. The set answers "reported already?" at once, as a sink reports
    // its messages one by one and a transmission can hold tens of thousands.
    QMailMessageIdList transmitted;
    QSet<QMailMessageId> transmittedIds;
};

struct MessageServer::ServiceEntry
{
    QMailAccountId account;
    QMailMessageService *service = nullptr;
    // The plugin that created the service; empty for one given to addService().
    QString pluginKey;
    QList<QueuedAction> queue;
    std::unique_ptr<RunningAction> run;
    QBasicTimer timer;
    bool startScheduled = false;
    bool removing = false;
};

#endif
