/*
 * Takes each client request from arrival to the call on an account's source or sink. Local storage
 * changes and Local searches are finished against the store inside the call that brings them. The
 * rest is resolved to an account, checked against what its service offers, and appended to the
 * shared queue, from which a queued event-loop call starts one request per pass. A started request
 * occupies its service's entry until release() clears it, which also schedules the next pass.
 * Remote searches re-enter the queue once per service, and finished transmissions can add a
 * flagging request of the server's own.
 */
#include "messageserver_p.h"

#include "qmaillog_p.h"
#include "qmailmessageservice.h"
#include "qmailstore.h"

#include <QMetaObject>
#include <QSet>

// Requests from client actions: where each one goes, the queue of every service, and the call
// that hands a request to its source or sink.

namespace {

// Compared with the exact text "true" in transmitSelection(); any other value, "True" included,
// does not hold a message back.
const QLatin1String dontSendField("dontSend");

// At most this many actions run at once on the device, whatever their processes.
const int maximumRunningActions = 2;

} // namespace

// Every path either ends the action here or leaves it in the queue; no service is called from this
// method. After the announcement only the id and the request are used, not the action pointer, so
// nothing below depends on what the slots did with the object.
void MessageServer::dispatch(QMailServiceAction *action, const QMailActionRequest &request)
{
    typedef QMailServiceAction::Status Status;

    emit actionArrived(action);
    const quint64 id = request.actionId;
    switch (request.type) {
    case QMailActionRequest::SearchMessages:
        if (request.searchSpec == QMailSearchAction::Local)
            runLocalSearch(id, request);
        else
            startRemoteSearch(id, request);
        return;
    case QMailActionRequest::FlagMessages:
    case QMailActionRequest::DeleteMessages:
    case QMailActionRequest::DiscardMessages:
        runLocalStorage(id, request);
        return;
    default:
        break;
    }

    Status::ErrorCode error = Status::ErrFrameworkFault;
    QString text;
    const QMailAccountId account = targetAccount(request, &error, &text);
    // Both conditions count. targetAccount() writes a text only when it looked for a message's
    // account and failed. A request that names its own account comes back with an empty text even
    // if that account is invalid, and is then refused below for having no service.
    if (!account.isValid() && !text.isEmpty()) {
        failAction(id, error, text, request.accountId);
        return;
    }

    ServiceEntry *entry = entryFor(account);
    if (!entry || entry->removing) {
        failAction(id, Status::ErrFrameworkFault, tr("No service for account %1").arg(account.toULongLong()),
                   account);
        return;
    }
    // The capability is checked before queueing because callService() takes the sink or the source
    // without asking again. Transmission is the one request that needs a sink; everything else
    // that gets here needs a source.
    if (request.type == QMailActionRequest::TransmitMessages) {
        if (!entry->service->hasSink()) {
            failAction(id, Status::ErrFrameworkFault,
                       tr("The service of account %1 cannot transmit").arg(account.toULongLong()), account);
            return;
        }
    } else if (!entry->service->hasSource()) {
        failAction(id, Status::ErrFrameworkFault,
                   tr("The service of account %1 has no source").arg(account.toULongLong()), account);
        return;
    }
    enqueue(QueuedAction(id, request, account));
}

// Climbs from the object through its parents and compares each step with every service, its source
// and its sink, so a deeply nested child of a source is found too. The source and sink are
// compared separately because they need not be children of the service. A null object gives false.
bool MessageServer::ownsObject(const QObject *object) const
{
    for (const QObject *o = object; o; o = o->parent()) {
        for (const ServiceEntry *entry : qAsConst(m_services)) {
            const QMailMessageService *service = entry->service;
            if (!service)
                continue;
            if (o == service || (service->hasSource() && o == &service->source())
                || (service->hasSink() && o == &service->sink()))
                return true;
        }
    }
    return false;
}

// A depth rather than a flag: when calls into plugin code nest, the inner one's return must not
// make the outer one look finished.
bool MessageServer::runsPluginCode() const
{
    return m_pluginCode > 0;
}

QMailAccountId MessageServer::accountOfMessage(const QMailMessageId &id) const
{
    return QMailStore::instance()->messageMetaData(id).parentAccountId();
}

// Reports failure through an invalid account together with error and text. Both are left untouched
// on success, and also in the default case, where the request's own account is returned unchecked.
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

    // An invalid parent account is taken to mean that the store does not know the message.
    const QMailAccountId account = accountOfMessage(message);
    if (!account.isValid()) {
        *error = Status::ErrNonexistentMessage;
        *text = tr("Message %1 does not exist").arg(message.toULongLong());
    }
    return account;
}

// Runs to its end within the caller's dispatch() call and never enters m_queue or m_actions, so it
// counts neither against the limit of running actions nor against its process's one place.
void MessageServer::runLocalStorage(quint64 id, const QMailActionRequest &request)
{
    typedef QMailServiceAction::Status Status;

    // Not queued behind the account's running request: no service takes part.
    const QMailMessageIdList &ids = request.messageIds;
    if (ids.isEmpty()) {
        failAction(id, Status::ErrInvalidData, tr("No messages given"), QMailAccountId());
        return;
    }
    // Looked up before the store is changed, since a removed message could no longer name its
    // account. It is used only in the failure status.
    const QMailAccountId account = accountOfMessage(ids.first());
    setActivity(id, QMailServiceAction::InProgress);

    QMailStore *store = QMailStore::instance();
    const QMailMessageKey key = QMailMessageKey::id(ids);
    bool stored = true;
    switch (request.type) {
    case QMailActionRequest::FlagMessages:
        // A zero mask means there is nothing to set or clear and is skipped. The two updates are
        // independent: if setting fails, clearing is still attempted, and the action fails as a
        // whole.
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
        failAction(id, Status::ErrFrameworkFault, tr("Unable to update the mail store"), account);
        return;
    }
    const uint total = uint(ids.size());
    // Counts the ids in the request, not the messages the store found: three ids report 3 of 3.
    setProgress(id, total, total);
    setActivity(id, QMailServiceAction::Successful);
}

void MessageServer::runLocalSearch(quint64 id, const QMailActionRequest &request)
{
    // The stand-in store holds no message content: the body text cannot narrow a local search.
    setActivity(id, QMailServiceAction::InProgress);
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(request.filter, request.sort);
    addMatchingMessageIds(id, ids);
    setActivity(id, QMailServiceAction::Successful);
}

void MessageServer::startRemoteSearch(quint64 id, const QMailActionRequest &request)
{
    // The job is shared by the queued request of each leg. With accounts 1, 3 and 5, where 3 has
    // only a sink, the list becomes 1, 5.
    QSharedPointer<SearchJob> job(new SearchJob(id, request));
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (!entry->removing && entry->service->hasSource())
            job->remaining.append(entry->account);
    }
    if (forwardSearch(job))
        return;

    // No source to ask: the search found nothing.
    setActivity(id, QMailServiceAction::InProgress);
    setActivity(id, QMailServiceAction::Successful);
}

// Queues the search for the next account that can still take it, and returns false once none is
// left. Called first by startRemoteSearch() and then by onActionCompleted() after each successful
// leg. The checks are repeated because a service may have gone since the list was made; such an
// account is skipped without failing the search.
bool MessageServer::forwardSearch(const QSharedPointer<SearchJob> &job)
{
    while (!job->remaining.isEmpty()) {
        ServiceEntry *entry = entryFor(job->remaining.takeFirst());
        if (!entry || entry->removing || !entry->service->hasSource())
            continue;
        enqueue(QueuedAction(job->id, job->request, entry->account, job));
        return true;
    }
    return false;
}

void MessageServer::enqueue(const QueuedAction &queued)
{
    m_queue.append(queued);
    // Under an id that another action holds, this one's record replaces the other's.
    ActionRecord &record = m_actions[queued.id];
    record.account = queued.account;
    record.running = false;
    scheduleDispatch();
}

// Called by release() after the finished run has been cleared, with the ids that run collected.
// Without a source there is nobody to tell, and an entry being removed takes no new work.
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

    // The server's own request: no client action waits for it, its id comes from the server's
    // own counter, and it is queued before the account's next action.
    QMailActionRequest request(QMailActionRequest::OnlineFlagMessages);
    request.accountId = entry->account;
    request.messageIds = ids;
    request.setMask = QMailMessage::Sent;
    request.unsetMask = QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly;
    // The upper half is the process, which dispatchable() reads back with a shift. With pid 1000
    // and a first count of 1 the id is 4294967296001, and shifting it right by 32 gives 1000
    // again. The counter has 32 bits, so its wrapping never reaches the process half.
    request.actionId = (quint64(serverPid()) << 32) | ++m_ownRequests;
    // Finds the account's first waiting request. In a queue for accounts 2, 1, 3, 1 a flagging for
    // account 1 goes in at index 1; if the account has nothing waiting, it goes to the end.
    int at = 0;
    while (at < m_queue.size() && m_queue.at(at).account != entry->account)
        ++at;
    m_queue.insert(at, QueuedAction(request.actionId, request, entry->account));
    ActionRecord &record = m_actions[request.actionId];
    record.account = entry->account;
    record.running = false;
    qmfTrace() << "MessageServer: flagging" << ids.size() << "transmitted messages at the source of account"
               << entry->account;
    scheduleDispatch();
}

void MessageServer::scheduleDispatch()
{
    // Requests reach a service on an event-loop pass of their own: never inside the signal of a
    // service that has just completed, nor inside a client's call.
    if (m_dispatchScheduled || m_queue.isEmpty())
        return;
    // Keeps a single pass pending however many requests arrive before it runs; dispatchNext()
    // clears the flag first, so that it can schedule its successor.
    m_dispatchScheduled = true;
    QMetaObject::invokeMethod(this, [this]() { dispatchNext(); }, Qt::QueuedConnection);
}

// The entry's run blocks the service even after the client action has failed, because it stays set
// until release(). The caller passes the number of running actions so that it is counted once per
// pass.
bool MessageServer::dispatchable(const QueuedAction &queued, int running) const
{
    const ServiceEntry *entry = entryFor(queued.account);
    if (!entry || entry->removing || entry->run)
        return false;
    if (running >= maximumRunningActions)
        return false;
    // Actions whose ids share the upper 32 bits come from one process, and one running record
    // among them is enough to make this request wait.
    const quint64 process = queued.id >> 32;
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        if (it.value().running && (it.key() >> 32) == process)
            return false;
    }
    return true;
}

void MessageServer::dispatchNext()
{
    m_dispatchScheduled = false;
    int running = 0;
    for (const ActionRecord &record : qAsConst(m_actions)) {
        if (record.running)
            ++running;
    }
    // A request never overtakes an earlier one for its own service, but may those for others.
    QSet<QMailAccountId> waiting;
    // For example, with account A busy and the queue A1, B1, A2, A1 marks A as waiting, B1 is
    // started, and A2 would not have been considered even if B1 had to wait too. If nothing can
    // run, the pass ends without scheduling another; release() does that when a place becomes
    // free.
    for (int i = 0; i < m_queue.size(); ++i) {
        const QMailAccountId account = m_queue.at(i).account;
        if (waiting.contains(account))
            continue;
        if (!dispatchable(m_queue.at(i), running)) {
            waiting.insert(account);
            continue;
        }
        // Copied and removed before anything else: start() can re-enter the server and change the
        // queue, and scheduleDispatch() must see only what is still waiting.
        const QueuedAction next = m_queue.takeAt(i);
        // One request a pass; the others that may run get the next.
        scheduleDispatch();
        start(entryFor(next.account), next);
        return;
    }
}

void MessageServer::start(ServiceEntry *entry, const QueuedAction &next)
{
    // A request whose client action is gone runs all the same, as in QMF's server, which never
    // hears of the client's objects.
    const QMailAccountId account = entry->account;
    QMailMessageService *service = entry->service;
    const quint64 serial = ++m_nextSerial;
    entry->run.reset(new RunningAction(serial, next));
    // The record may be missing here. The next leg of a search is queued before the previous one
    // is released, and that release removes the record under their common id, so it is made again.
    ActionRecord &record = m_actions[next.id];
    record.account = account;
    record.running = true;
    // The run, its record and the timer are in place before the service is called, since a report
    // made inside the call is credited to the entry's run and dropped if there is none.
    restartTimer(entry);
    setActivity(next.id, QMailServiceAction::InProgress);

    // The service may re-enter the server inside its call (signals it emits before returning),
    // so the entry and the run are looked up again after it.
    ++m_pluginCode;
    const bool accepted = callService(service, next);
    --m_pluginCode;
    // The entry is matched by account and service, the run by its serial. If the action completed
    // or was cancelled inside the call, or the service was replaced, nothing is found and there is
    // nothing left to end. An accepted request simply stays the current run.
    entry = entryFor(account, service);
    RunningAction *run = entry ? currentRun(entry, serial) : nullptr;
    if (!run || accepted)
        return;
    // A service that reported an error before refusing has already failed the action, and that
    // status is kept; only the service remains to be freed.
    if (!run->ended)
        failRun(entry, QMailServiceAction::Status::ErrNotImplemented,
                tr("The service of account %1 does not support this request").arg(account.toULongLong()));
    release(entry);
}

// The result says only whether the service took the request on; the outcome arrives later, or
// during the call, through its signals. False makes start() fail the action with
// ErrNotImplemented.
bool MessageServer::callService(QMailMessageService *service, const QueuedAction &queued)
{
    const QMailActionRequest &r = queued.request;
    // The messages are chosen now, not when the request was queued, so those put in the Outbox
    // while it waited are sent as well. An empty selection is still handed to the sink.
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

// Narrows the account's Outbox in two steps: the store's query selects by account and status, then
// each message's metadata is read to leave out those in the Trash or held back by the custom
// field. The store's order is kept.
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
