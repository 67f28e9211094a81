#ifndef MESSAGESERVER_P_H
#define MESSAGESERVER_P_H

// The message server's own records, shared by its source files.

#include "messageserver.h"

#include <QBasicTimer>
#include <QList>
#include <QSet>
#include <QSharedPointer>

#include <memory>

// A Remote search that visits the source of one service after the other, under one action id.
struct MessageServer::SearchJob
{
    SearchJob(quint64 searchId, const QMailActionRequest &searchRequest)
        : id(searchId)
        , request(searchRequest)
    {
    }

    quint64 id;
    QMailActionRequest request;
    // Accounts whose services are still to be searched, in ascending order.
    QMailAccountIdList remaining;
    bool cancelled = false;
};

// A request waiting in the server's one queue for its service and for a place to run.
struct MessageServer::QueuedAction
{
    QueuedAction(quint64 actionId, const QMailActionRequest &actionRequest, const QMailAccountId &serviceAccount,
                 const QSharedPointer<SearchJob> &searchJob = QSharedPointer<SearchJob>())
        : id(actionId)
        , request(actionRequest)
        , account(serviceAccount)
        , search(searchJob)
    {
    }

    quint64 id;
    QMailActionRequest request;
    // The account whose service runs it.
    QMailAccountId account;
    QSharedPointer<SearchJob> search;
};

// What the server keeps of an action by its id, from the moment it is queued until it ends. A
// second action queued under the same id overwrites the first's record, as in QMF: the first
// then no longer counts as running, and whichever ends first takes the record with it.
struct MessageServer::ActionRecord
{
    QMailAccountId account;
    bool running = false;
};

// The service's current action: the request it was handed last, to which everything it reports
// without an action id is credited.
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
    std::unique_ptr<RunningAction> run;
    QBasicTimer timer;
    bool removing = false;
};

#endif
