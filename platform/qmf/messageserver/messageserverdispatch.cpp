#include "messageserver_p.h"

#include "qmaillog_p.h"
#include "qmailmessageservice.h"
#include "qmailstore.h"

#include <QMetaObject>

// Requests from client actions: where each one goes, the queue of every service, and the call
// that hands a request to its source or sink.

namespace {

const QLatin1String dontSendField("dontSend");

} // namespace

void MessageServer::dispatch(QMailServiceAction *action, const QMailActionRequest &request)
{
    typedef QMailServiceAction::Status Status;

    emit actionArrived(action);
    switch (request.type) {
    case QMailActionRequest::SearchMessages:
        if (request.searchSpec == QMailSearchAction::Local)
            runLocalSearch(action, request);
        else
            startRemoteSearch(action, request);
        return;
    case QMailActionRequest::FlagMessages:
    case QMailActionRequest::DeleteMessages:
    case QMailActionRequest::DiscardMessages:
        runLocalStorage(action, request);
        return;
    default:
        break;
    }

    Status::ErrorCode error = Status::ErrFrameworkFault;
    QString text;
    const QMailAccountId account = targetAccount(request, &error, &text);
    if (!account.isValid() && !text.isEmpty()) {
        failAction(action, error, text, request.accountId);
        return;
    }

    ServiceEntry *entry = entryFor(account);
    if (!entry || entry->removing) {
        failAction(action, Status::ErrFrameworkFault,
                   tr("No service for account %1").arg(account.toULongLong()), account);
        return;
    }
    if (request.type == QMailActionRequest::TransmitMessages) {
        if (!entry->service->hasSink()) {
            failAction(action, Status::ErrFrameworkFault,
                       tr("The service of account %1 cannot transmit").arg(account.toULongLong()), account);
            return;
        }
    } else if (!entry->service->hasSource()) {
        failAction(action, Status::ErrFrameworkFault,
                   tr("The service of account %1 has no source").arg(account.toULongLong()), account);
        return;
    }
    enqueue(entry, QueuedAction(action, request));
}

QMailAccountId MessageServer::accountOfMessage(const QMailMessageId &id) const
{
    return QMailStore::instance()->messageMetaData(id).parentAccountId();
}

QMailAccountId MessageServer::targetAccount(const QMailActionRequest &request,
                                            QMailServiceAction::Status::ErrorCode *error, QString *text) const
{
    typedef QMailServiceAction::Status Status;

    QMailMessageId message;
    switch (request.type) {
    case QMailActionRequest::RetrieveMessages:
    case QMailActionRequest::OnlineFlagMessages:
    case QMailActionRequest::OnlineDeleteMessages:
        // Several accounts' messages go to the service of the first message's account.
        if (request.messageIds.isEmpty()) {
            *error = Status::ErrInvalidData;
            *text = tr("No messages given");
            return QMailAccountId();
        }
        message = request.messageIds.first();
        break;
    case QMailActionRequest::RetrieveMessageRange:
        message = request.messageId;
        break;
    case QMailActionRequest::RetrieveMessagePart:
    case QMailActionRequest::RetrieveMessagePartRange:
        message = request.location.containingMessageId();
        break;
    default:
        return request.accountId;
    }

    const QMailAccountId account = accountOfMessage(message);
    if (!account.isValid()) {
        *error = Status::ErrNonexistentMessage;
        *text = tr("Message %1 does not exist").arg(message.toULongLong());
    }
    return account;
}

void MessageServer::runLocalStorage(QMailServiceAction *action, const QMailActionRequest &request)
{
    typedef QMailServiceAction::Status Status;

    // Not queued behind the account's running request: no service takes part.
    const QMailMessageIdList &ids = request.messageIds;
    if (ids.isEmpty()) {
        failAction(action, Status::ErrInvalidData, tr("No messages given"), QMailAccountId());
        return;
    }
    const QMailAccountId account = accountOfMessage(ids.first());
    setActivity(action, QMailServiceAction::InProgress);

    QMailStore *store = QMailStore::instance();
    const QMailMessageKey key = QMailMessageKey::id(ids);
    bool stored = true;
    switch (request.type) {
    case QMailActionRequest::FlagMessages:
        if (request.setMask && !store->updateMessagesMetaData(key, request.setMask, true))
            stored = false;
        if (request.unsetMask && !store->updateMessagesMetaData(key, request.unsetMask, false))
            stored = false;
        break;
    case QMailActionRequest::DeleteMessages:
        stored = store->removeMessages(key, QMailStore::CreateRemovalRecord);
        break;
    case QMailActionRequest::DiscardMessages:
        stored = store->removeMessages(key, QMailStore::NoRemovalRecord);
        break;
    default:
        stored = false;
        break;
    }
    if (!stored) {
        failAction(action, Status::ErrFrameworkFault, tr("Unable to update the mail store"), account);
        return;
    }
    const uint total = uint(ids.size());
    setProgress(action, total, total);
    setActivity(action, QMailServiceAction::Successful);
}

void MessageServer::runLocalSearch(QMailServiceAction *action, const QMailActionRequest &request)
{
    // The stand-in store holds no message content: the body text cannot narrow a local search.
    QPointer<QMailServiceAction> guard(action);
    setActivity(action, QMailServiceAction::InProgress);
    if (!guard)
        return;
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(request.filter, request.sort);
    if (QMailSearchAction *search = qobject_cast<QMailSearchAction *>(action))
        addMatchingMessageIds(search, ids);
    if (guard)
        setActivity(action, QMailServiceAction::Successful);
}

void MessageServer::startRemoteSearch(QMailServiceAction *action, const QMailActionRequest &request)
{
    QSharedPointer<SearchJob> job(new SearchJob(action, request));
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (!entry->removing && entry->service->hasSource())
            job->remaining.append(entry->account);
    }
    if (forwardSearch(job))
        return;

    // No source to ask: the search found nothing.
    QPointer<QMailServiceAction> guard(action);
    setActivity(action, QMailServiceAction::InProgress);
    if (guard)
        setActivity(action, QMailServiceAction::Successful);
}

bool MessageServer::forwardSearch(const QSharedPointer<SearchJob> &job)
{
    while (!job->remaining.isEmpty()) {
        ServiceEntry *entry = entryFor(job->remaining.takeFirst());
        if (!entry || entry->removing || !entry->service->hasSource())
            continue;
        QueuedAction queued(job->action, job->request, job);
        queued.key = job->key;
        enqueue(entry, queued);
        return true;
    }
    return false;
}

void MessageServer::enqueue(ServiceEntry *entry, const QueuedAction &queued)
{
    entry->queue.append(queued);
    scheduleStart(entry);
}

void MessageServer::queueSentFlagging(ServiceEntry *entry, const QMailMessageIdList &transmitted)
{
    if (transmitted.isEmpty() || entry->removing || !entry->service->hasSource())
        return;
    // Messages sent from their server copy, or with parts they do not hold, stay as they are.
    const QMailMessageKey key = QMailMessageKey::id(transmitted)
                                & ~QMailMessageKey::status(QMailMessage::TransmitFromExternal)
                                & ~QMailMessageKey::status(QMailMessage::HasUnresolvedReferences);
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(key);
    if (ids.isEmpty())
        return;

    // The server's own request: no client action waits for it, and it runs before the account's
    // next action.
    QMailActionRequest request(QMailActionRequest::OnlineFlagMessages);
    request.accountId = entry->account;
    request.messageIds = ids;
    request.setMask = QMailMessage::Sent;
    request.unsetMask = QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly;
    entry->queue.prepend(QueuedAction(nullptr, request));
    qmfTrace() << "MessageServer: flagging" << ids.size() << "transmitted messages at the source of account"
                        << entry->account;
}

void MessageServer::scheduleStart(ServiceEntry *entry)
{
    // Requests reach a service on an event-loop pass of their own: never inside the signal of a
    // service that has just completed, nor inside a client's call.
    if (entry->run || entry->removing || entry->startScheduled || entry->queue.isEmpty())
        return;
    entry->startScheduled = true;
    const QMailAccountId account = entry->account;
    QMetaObject::invokeMethod(this, [this, account]() { startNext(account); }, Qt::QueuedConnection);
}

void MessageServer::startNext(const QMailAccountId &account)
{
    ServiceEntry *entry = entryFor(account);
    if (!entry)
        return;
    entry->startScheduled = false;
    if (entry->run || entry->removing)
        return;

    if (entry->queue.isEmpty())
        return;

    // A request whose client action is gone runs all the same, as in QMF's server, which never
    // hears of the client's objects.
    const QueuedAction next = entry->queue.takeFirst();
    QMailMessageService *service = entry->service;
    const quint64 serial = ++m_nextSerial;
    entry->run.reset(new RunningAction(serial, next));
    restartTimer(entry);
    if (next.action)
        setActivity(next.action, QMailServiceAction::InProgress);

    // The service may re-enter the server inside its call (signals it emits before returning),
    // so the entry and the run are looked up again after it.
    const bool accepted = callService(service, next);
    entry = entryFor(account, service);
    RunningAction *run = entry ? currentRun(entry, serial) : nullptr;
    if (!run || accepted)
        return;
    if (!run->ended)
        failRun(entry, QMailServiceAction::Status::ErrNotImplemented,
                tr("The service of account %1 does not support this request").arg(account.toULongLong()));
    release(entry);
}

bool MessageServer::callService(QMailMessageService *service, const QueuedAction &queued)
{
    const QMailActionRequest &r = queued.request;
    if (r.type == QMailActionRequest::TransmitMessages)
        return service->sink().transmitMessages(transmitSelection(r.accountId));

    QMailMessageSource &source = service->source();
    switch (r.type) {
    case QMailActionRequest::RetrieveFolderList:
        return source.retrieveFolderList(r.accountId, r.folderId, r.descending);
    case QMailActionRequest::RetrieveMessageList:
        return source.retrieveMessageList(r.accountId, r.folderId, r.minimum, r.sort);
    case QMailActionRequest::RetrieveMessageLists:
        return source.retrieveMessageLists(r.accountId, r.folderIds, r.minimum, r.sort);
    case QMailActionRequest::RetrieveMessages:
        return source.retrieveMessages(r.messageIds, r.retrievalSpec);
    case QMailActionRequest::RetrieveMessagePart:
        return source.retrieveMessagePart(r.location);
    case QMailActionRequest::RetrieveMessageRange:
        return source.retrieveMessageRange(r.messageId, r.minimum);
    case QMailActionRequest::RetrieveMessagePartRange:
        return source.retrieveMessagePartRange(r.location, r.minimum);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    case QMailActionRequest::RetrieveAll:
        return source.retrieveAll(r.accountId);
#endif
    case QMailActionRequest::ExportUpdates:
        return source.exportUpdates(r.accountId);
    case QMailActionRequest::OnlineFlagMessages:
        return source.flagMessages(r.messageIds, r.setMask, r.unsetMask);
    case QMailActionRequest::OnlineDeleteMessages:
        return source.deleteMessages(r.messageIds);
    case QMailActionRequest::SearchMessages:
        return source.searchMessages(r.filter, r.bodyText, r.sort);
    case QMailActionRequest::ProtocolRequest:
        return source.protocolRequest(r.accountId, r.request, r.data);
    case QMailActionRequest::FlagMessages:
    case QMailActionRequest::DeleteMessages:
    case QMailActionRequest::DiscardMessages:
    case QMailActionRequest::TransmitMessages:
        // Local storage requests never come here; transmissions are handled above.
        break;
    }
    return false;
}

QMailMessageIdList MessageServer::transmitSelection(const QMailAccountId &account) const
{
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey outbox =
        QMailMessageKey::parentAccountId(account) & QMailMessageKey::status(QMailMessage::Outbox);
    const QMailMessageIdList candidates = store->queryMessages(outbox);

    QMailMessageIdList ids;
    for (const QMailMessageId &id : candidates) {
        const QMailMessageMetaData metaData = store->messageMetaData(id);
        if (metaData.status() & QMailMessage::Trash)
            continue;
        if (metaData.customField(dontSendField) == QLatin1String("true"))
            continue;
        ids.append(id);
    }
    return ids;
}
