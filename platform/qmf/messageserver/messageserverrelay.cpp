#include "messageserver_p.h"

#include "qmaillog_p.h"
#include "qmailmessageservice.h"
#include "qmailstore.h"

#include <QTimerEvent>

// The running action of each service: what the services report reaches it here, and here it
// ends, by completion, cancellation, timeout or failure.

void MessageServer::cancel(quint64 actionId)
{
    for (int i = 0; i < m_queue.size(); ++i) {
        if (m_queue.at(i).id == actionId) {
            const QueuedAction queued = m_queue.takeAt(i);
            m_actions.remove(actionId);
            failAction(actionId, QMailServiceAction::Status::ErrCancel, tr("Cancelled by user"), queued.account);
            return;
        }
    }
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (entry->run && entry->run->queued.id == actionId && !entry->run->ended) {
            cancelRunning(entry, QMailServiceAction::Status::ErrCancel, tr("Cancelled by user"));
            return;
        }
    }
    // Nothing of it is held here any more (its service went away): end it all the same.
    failAction(actionId, QMailServiceAction::Status::ErrCancel, tr("Cancelled by user"), QMailAccountId());
}

void MessageServer::timerEvent(QTimerEvent *event)
{
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (entry->timer.timerId() == event->timerId()) {
            onTimeout(entry);
            return;
        }
    }
    QObject::timerEvent(event);
}

MessageServer::ServiceEntry *MessageServer::entryFor(const QMailAccountId &account) const
{
    return m_services.value(account);
}

MessageServer::ServiceEntry *MessageServer::entryFor(const QMailAccountId &account,
                                                     QMailMessageService *service) const
{
    ServiceEntry *entry = m_services.value(account);
    return entry && entry->service == service ? entry : nullptr;
}

MessageServer::RunningAction *MessageServer::currentRun(ServiceEntry *entry, quint64 serial) const
{
    return entry->run && entry->run->serial == serial ? entry->run.get() : nullptr;
}

MessageServer::RunningAction *MessageServer::activeRun(const QMailAccountId &account, QMailMessageService *service,
                                                       const char *what) const
{
    ServiceEntry *entry = entryFor(account, service);
    if (!entry || !entry->run) {
        qmfTrace() << "MessageServer: ignoring" << what << "of the service of account" << account
                   << "while it runs no action";
        return nullptr;
    }
    return entry->run.get();
}

bool MessageServer::isTransmitRun(const RunningAction *run) const
{
    return run->queued.request.type == QMailActionRequest::TransmitMessages;
}

void MessageServer::restartTimer(ServiceEntry *entry)
{
    entry->timer.start(m_actionTimeout, this);
}

void MessageServer::onTimeout(ServiceEntry *entry)
{
    entry->timer.stop();
    if (!entry->run)
        return;

    const QMailAccountId account = entry->account;
    QMailMessageService *service = entry->service;
    const quint64 serial = entry->run->serial;
    const QString text = tr("Request is not progressing");
    qmfTrace() << "MessageServer: action on account" << account << "timed out";

    if (!entry->run->ended)
        failRun(entry, QMailServiceAction::Status::ErrTimeout, text);
    // The service may still be working on it; what it reports now reaches nobody.
    service->cancelOperation(QMailServiceAction::Status::ErrTimeout, text);
    entry = entryFor(account, service);
    if (!entry)
        return;
    // A service that stopped progressing is not trusted with the next request.
    const bool running = currentRun(entry, serial) != nullptr;
    recreateService(entry);
    entry = entryFor(account);
    if (!entry)
        return;
    if (running && currentRun(entry, serial))
        release(entry);
    else
        scheduleDispatch();
}

void MessageServer::endRun(ServiceEntry *entry, QMailServiceAction::Activity activity)
{
    entry->run->ended = true;
    setActivity(entry->run->queued.id, activity);
}

void MessageServer::failRun(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    entry->run->ended = true;
    failAction(entry->run->queued.id, code, text, entry->account);
}

void MessageServer::release(ServiceEntry *entry)
{
    entry->timer.stop();
    QMailMessageIdList transmitted;
    if (entry->run) {
        transmitted = entry->run->transmitted;
        // By id: under a shared id this also ends the record of the other action.
        m_actions.remove(entry->run->queued.id);
    }
    entry->run.reset();
    queueSentFlagging(entry, transmitted);
    scheduleDispatch();
}

void MessageServer::cancelRunning(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code,
                                  const QString &text)
{
    const QMailAccountId account = entry->account;
    QMailMessageService *service = entry->service;
    const quint64 serial = entry->run->serial;

    // A Remote search is cancelled like any other action, at the service: QMF never calls the
    // source's cancelSearch(). The services after this one are not asked any more.
    if (const QSharedPointer<SearchJob> search = entry->run->queued.search)
        search->cancelled = true;
    service->cancelOperation(code, text);

    entry = entryFor(account, service);
    RunningAction *run = entry ? currentRun(entry, serial) : nullptr;
    if (!run)
        return;
    if (!run->ended)
        failRun(entry, code, text);
    release(entry);
}

void MessageServer::failQueued(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    for (int i = 0; i < m_queue.size();) {
        if (m_queue.at(i).account != entry->account) {
            ++i;
            continue;
        }
        const QueuedAction item = m_queue.takeAt(i);
        m_actions.remove(item.id);
        failAction(item.id, code, text, entry->account);
    }
}

void MessageServer::connectService(const QMailAccountId &account, QMailMessageService *service)
{
    typedef QMailServiceAction::Status Status;

    // Both forms of every signal mean the same here: the server gives its services no action
    // numbers, so a number that comes with a signal refers to the running action as well.
    connect(service, QOverload<Status>::of(&QMailMessageService::statusChanged), this,
            [this, account, service](const Status &status) { onStatus(account, service, status); });
    connect(service, QOverload<Status, quint64>::of(&QMailMessageService::statusChanged), this,
            [this, account, service](const Status &status, quint64) { onStatus(account, service, status); });
    connect(service, QOverload<uint, uint>::of(&QMailMessageService::progressChanged), this,
            [this, account, service](uint value, uint total) { onProgress(account, service, value, total); });
    connect(service, QOverload<uint, uint, quint64>::of(&QMailMessageService::progressChanged), this,
            [this, account, service](uint value, uint total, quint64) { onProgress(account, service, value, total); });
    connect(service, QOverload<bool>::of(&QMailMessageService::actionCompleted), this,
            [this, account, service](bool success) { onActionCompleted(account, service, success); });
    connect(service, QOverload<bool, quint64>::of(&QMailMessageService::actionCompleted), this,
            [this, account, service](bool success, quint64) { onActionCompleted(account, service, success); });
    connect(service, QOverload<QMailServiceAction::Connectivity>::of(&QMailMessageService::connectivityChanged),
            this, [this, account, service](QMailServiceAction::Connectivity connectivity) {
                onConnectivity(account, service, connectivity);
            });
    connect(service,
            QOverload<QMailServiceAction::Connectivity, quint64>::of(&QMailMessageService::connectivityChanged),
            this, [this, account, service](QMailServiceAction::Connectivity connectivity, quint64) {
                onConnectivity(account, service, connectivity);
            });
    // The service's own activity does not end an action (actionCompleted does); it is traced only.
    connect(service, QOverload<QMailServiceAction::Activity>::of(&QMailMessageService::activityChanged), this,
            [account](QMailServiceAction::Activity activity) {
                qmfTrace() << "MessageServer: service of account" << account << "activity" << int(activity);
            });
    connect(service, QOverload<QMailServiceAction::Activity, quint64>::of(&QMailMessageService::activityChanged),
            this, [account](QMailServiceAction::Activity activity, quint64) {
                qmfTrace() << "MessageServer: service of account" << account << "activity" << int(activity);
            });
    connect(service, QOverload<bool>::of(&QMailMessageService::availabilityChanged), this, [account](bool available) {
        qmfTrace() << "MessageServer: service of account" << account << "available" << available;
    });

    if (service->hasSource()) {
        QMailMessageSource *source = &service->source();
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::matchingMessageIds), this,
                [this, account, service](const QMailMessageIdList &ids) { onMatchingMessageIds(account, service, ids); });
        connect(source, QOverload<const QMailMessageIdList &, quint64>::of(&QMailMessageSource::matchingMessageIds),
                this, [this, account, service](const QMailMessageIdList &ids, quint64) {
                    onMatchingMessageIds(account, service, ids);
                });
        connect(source, QOverload<const QString &, const QMailProtocolData &>::of(&QMailMessageSource::protocolResponse),
                this, [this, account, service](const QString &response, const QMailProtocolData &data) {
                    onProtocolResponse(account, service, response, data);
                });
        connect(source,
                QOverload<const QString &, const QMailProtocolData &, quint64>::of(&QMailMessageSource::protocolResponse),
                this, [this, account, service](const QString &response, const QMailProtocolData &data, quint64) {
                    onProtocolResponse(account, service, response, data);
                });
        // No client action has signals for these; they are traced.
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::messagesDeleted), this,
                [account](const QMailMessageIdList &ids) {
                    qmfTrace() << "MessageServer: account" << account << "deleted" << ids.size() << "messages";
                });
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::messagesFlagged), this,
                [account](const QMailMessageIdList &ids) {
                    qmfTrace() << "MessageServer: account" << account << "flagged" << ids.size() << "messages";
                });
    }

    if (service->hasSink()) {
        QMailMessageSink *sink = &service->sink();
        connect(sink, QOverload<const QMailMessageIdList &>::of(&QMailMessageSink::messagesTransmitted), this,
                [this, account, service](const QMailMessageIdList &ids) { onMessagesTransmitted(account, service, ids); });
        connect(sink, QOverload<const QMailMessageIdList &, quint64>::of(&QMailMessageSink::messagesTransmitted), this,
                [this, account, service](const QMailMessageIdList &ids, quint64) {
                    onMessagesTransmitted(account, service, ids);
                });
        connect(sink,
                QOverload<const QMailMessageIdList &, QMailServiceAction::Status::ErrorCode>::of(
                    &QMailMessageSink::messagesFailedTransmission),
                this, [this, account, service](const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code) {
                    onMessagesFailedTransmission(account, service, ids, code);
                });
        connect(sink,
                QOverload<const QMailMessageIdList &, QMailServiceAction::Status::ErrorCode, quint64>::of(
                    &QMailMessageSink::messagesFailedTransmission),
                this,
                [this, account, service](const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code,
                                         quint64) { onMessagesFailedTransmission(account, service, ids, code); });
    }
}

void MessageServer::onStatus(const QMailAccountId &account, QMailMessageService *service,
                             const QMailServiceAction::Status &status)
{
    RunningAction *run = activeRun(account, service, "a status");
    if (!run)
        return;
    // The request is still the service's current action, failed or not: the service is working.
    restartTimer(entryFor(account, service));
    if (run->ended) {
        qmfTrace() << "MessageServer: status" << int(status.errorCode) << status.text
                   << "after the action of account" << account << "ended";
        return;
    }

    const quint64 id = run->queued.id;
    if (status.errorCode != QMailServiceAction::Status::ErrNoError) {
        // The action fails now, but the service stays held until it completes (see the header).
        run->ended = true;
        relayStatus(id, status);
        setActivity(id, QMailServiceAction::Failed);
        return;
    }
    relayStatus(id, status);
}

void MessageServer::onProgress(const QMailAccountId &account, QMailMessageService *service, uint value, uint total)
{
    RunningAction *run = activeRun(account, service, "a progress");
    if (!run)
        return;
    // Also after the client action failed: a transmission that reported one failed message goes
    // on sending, and must not expire while it does.
    restartTimer(entryFor(account, service));
    if (!run->ended)
        setProgress(run->queued.id, value, total);
}

void MessageServer::onConnectivity(const QMailAccountId &account, QMailMessageService *service,
                                   QMailServiceAction::Connectivity connectivity)
{
    RunningAction *run = activeRun(account, service, "a connectivity change");
    if (!run || run->ended)
        return;
    setConnectivity(run->queued.id, connectivity);
}

void MessageServer::onActionCompleted(const QMailAccountId &account, QMailMessageService *service, bool success)
{
    ServiceEntry *entry = entryFor(account, service);
    if (!entry || !entry->run) {
        qWarning() << "Would not determine server/action completing";
        return;
    }
    RunningAction *run = entry->run.get();
    const quint64 serial = run->serial;

    if (!run->ended) {
        const QSharedPointer<SearchJob> search = run->queued.search;
        if (search && success && !search->cancelled && forwardSearch(search)) {
            // The search goes on at the next service; the client action stays InProgress.
            run->ended = true;
        } else {
            // A failure keeps the last status the service reported, error or not.
            endRun(entry, success ? QMailServiceAction::Successful : QMailServiceAction::Failed);
        }
    }
    // The client's slots may have re-entered the server while the activity changed.
    entry = entryFor(account, service);
    if (entry && currentRun(entry, serial))
        release(entry);
}

void MessageServer::onMatchingMessageIds(const QMailAccountId &account, QMailMessageService *service,
                                         const QMailMessageIdList &ids)
{
    RunningAction *run = activeRun(account, service, "matching message ids");
    if (!run || run->ended)
        return;
    addMatchingMessageIds(run->queued.id, ids);
}

void MessageServer::onProtocolResponse(const QMailAccountId &account, QMailMessageService *service,
                                       const QString &response, const QMailProtocolData &data)
{
    RunningAction *run = activeRun(account, service, "a protocol response");
    if (!run || run->ended)
        return;
    deliver(run->queued.id, [response, data](QMailServiceAction *action) {
        if (QMailProtocolAction *protocol = qobject_cast<QMailProtocolAction *>(action))
            emit protocol->protocolResponse(response, data);
    });
}

void MessageServer::onMessagesTransmitted(const QMailAccountId &account, QMailMessageService *service,
                                          const QMailMessageIdList &ids)
{
    // Accepted while the transmit action has already failed: the messages did leave, and the
    // store must say so. The source hears of them once the transmission is over (release()).
    RunningAction *run = activeRun(account, service, "transmitted messages");
    if (!run || !isTransmitRun(run))
        return;
    if (!ids.isEmpty()) {
        QMailStore *store = QMailStore::instance();
        const QMailMessageKey key = QMailMessageKey::id(ids);
        store->updateMessagesMetaData(key, QMailMessage::Sent, true);
        // Draft and LocalOnly go only where a source will hear of the messages; an account
        // without one has its messages marked sent and taken out of the Outbox, nothing more.
        const quint64 cleared = service->hasSource()
            ? QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly
            : QMailMessage::Outbox;
        store->updateMessagesMetaData(key, cleared, false);
        for (const QMailMessageId &id : ids) {
            if (!run->transmittedIds.contains(id)) {
                run->transmittedIds.insert(id);
                run->transmitted.append(id);
            }
        }
    }
    deliver(run->queued.id, [ids](QMailServiceAction *action) {
        if (QMailTransmitAction *transmit = qobject_cast<QMailTransmitAction *>(action))
            emit transmit->messagesTransmitted(ids);
    });
}

void MessageServer::onMessagesFailedTransmission(const QMailAccountId &account, QMailMessageService *service,
                                                 const QMailMessageIdList &ids,
                                                 QMailServiceAction::Status::ErrorCode code)
{
    RunningAction *run = activeRun(account, service, "failed transmissions");
    if (!run || !isTransmitRun(run))
        return;
    deliver(run->queued.id, [ids, code](QMailServiceAction *action) {
        if (QMailTransmitAction *transmit = qobject_cast<QMailTransmitAction *>(action))
            emit transmit->messagesFailedTransmission(ids, code);
    });
}

void MessageServer::relayStatus(quint64 id, const QMailServiceAction::Status &status)
{
    // Passed on as the service reported it: the standard texts are the service's
    // updateStatus() business, and a status emitted without it keeps its words or their lack.
    setStatus(id, status);
}

void MessageServer::failAction(quint64 id, QMailServiceAction::Status::ErrorCode code, const QString &text,
                               const QMailAccountId &account)
{
    relayStatus(id, QMailServiceAction::Status(code, text, account, QMailFolderId(), QMailMessageId()));
    setActivity(id, QMailServiceAction::Failed);
}
