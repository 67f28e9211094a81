/*
 * Runs the client's half of a mail request. The request slots of the subclasses fill a
 * QMailActionRequest and pass it to submit(), which marks the action Pending and posts the request
 * through the event loop to the registered dispatcher. Reports come back through
 * QMailActionDispatcher, which looks the action up by m_actionId and calls the private setters
 * that store the value and emit the signals. m_serial changes once per submit() and guards the
 * calls the action queues to itself, while m_actionId changes with each step of a sequence and
 * addresses the server's reports.
 */
#include "qmailserviceaction.h"

#include "qmailactiondispatcher_p.h"
#include "qmailactionrequest_p.h"

#include <QDebug>
#include <QMetaObject>

namespace {

// The action types cross queued connections (and string-based connects name them), so they are
// registered once, when the library is loaded.
void registerServiceActionTypes()
{
    qRegisterMetaType<QMailServiceAction::Connectivity>();
    qRegisterMetaType<QMailServiceAction::Activity>();
    qRegisterMetaType<QMailServiceAction::Status>();
    qRegisterMetaType<QMailServiceAction::Status::ErrorCode>();
    qRegisterMetaType<QMailRetrievalAction::RetrievalSpecification>();
    qRegisterMetaType<QMailSearchAction::SearchSpecification>();
}

} // namespace

Q_CONSTRUCTOR_FUNCTION(registerServiceActionTypes)

QMailServiceAction::Status::Status()
    : errorCode(ErrNoError)
{
}

QMailServiceAction::Status::Status(ErrorCode code, const QString &text, const QMailAccountId &accountId,
                                   const QMailFolderId &folderId, const QMailMessageId &messageId)
    : errorCode(code)
    , text(text)
    , accountId(accountId)
    , folderId(folderId)
    , messageId(messageId)
{
}

// A fresh action has run nothing: it counts as finished, so isRunning() is false.
QMailServiceAction::QMailServiceAction(QObject *parent)
    : QObject(parent)
    , m_connectivity(Offline)
    , m_activity(Successful)
    , m_progress(0, 0)
    , m_serial(0)
    , m_undelivered(false)
    , m_actionId(0)
    , m_createdInServer(false)
{
    // This has to be sampled here, because the dispatcher answers true only while plugin code is
    // running and post() happens later. Without a dispatcher the flag stays false, and post()
    // still asks ownsObject() for each request.
    if (QMailActionDispatcher *dispatcher = QMailActionDispatcher::instance())
        m_createdInServer = dispatcher->runsPluginCode();
}

// The server is not told: as in QMF, it runs the action's requests to their end, and what they
// report reaches nobody.
QMailServiceAction::~QMailServiceAction()
{
    // The table of live actions holds raw pointers, so the entry must go before the object does.
    // Reports still queued for the id then find no action and are dropped.
    QMailActionDispatcher::forgetAction(this);
}

QMailServiceAction::Connectivity QMailServiceAction::connectivity() const
{
    return m_connectivity;
}

QMailServiceAction::Activity QMailServiceAction::activity() const
{
    return m_activity;
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
QMailServiceAction::Status QMailServiceAction::status() const
#else
const QMailServiceAction::Status QMailServiceAction::status() const
#endif
{
    return m_status;
}

QPair<uint, uint> QMailServiceAction::progress() const
{
    return m_progress;
}

// Besides informing clients, this is the guard that refuses a second submit() and drops stale
// deliveries and cancellations. It stays true between the steps of a sequence, since the action
// returns to Pending there.
bool QMailServiceAction::isRunning() const
{
    return m_activity == Pending || m_activity == InProgress;
}

void QMailServiceAction::cancelOperation()
{
    if (!isRunning())
        return;
    // The serial ties the queued cancellation to the request running now. If request 4 ends and
    // request 5 starts before the call arrives, requestCancel() compares 4 with 5 and leaves the
    // new request alone.
    const quint64 serial = m_serial;
    QMetaObject::invokeMethod(this, [this, serial]() { requestCancel(serial); }, Qt::QueuedConnection);
}

bool QMailServiceAction::submit(const QMailActionRequest &request)
{
    return submit(std::vector<QMailActionRequest>{request});
}

// All checks come before the first change, so a refused call leaves the running request, its
// status and its remaining steps as they were. An empty list is refused too, because there would
// be no first step to post.
bool QMailServiceAction::submit(const std::vector<QMailActionRequest> &steps)
{
    if (isRunning()) {
        qWarning() << metaObject()->className() << "is still running; the new request is refused";
        return false;
    }
    if (steps.empty())
        return false;

    // The serial must advance before post(), which captures it. Status and progress are reset
    // without emitting their signals, so a client that only listens keeps showing the old values
    // until the next report; connectivity is not reset.
    ++m_serial;
    m_status = Status();
    m_progress = qMakePair(0u, 0u);
    // The first step goes out now and the others wait for setActivity(). Of three steps two are
    // stored; a single request leaves the list empty, so its first success ends the action.
    m_nextSteps.assign(steps.begin() + 1, steps.end());
    // Posted before Pending is announced, so that a cancellation requested from a slot of
    // activityChanged reaches the server after the request itself.
    post(steps.front());
    setActivity(Pending);
    return true;
}

// Gives one step its id and queues its delivery. It serves both the first step, from submit(), and
// later ones, from setActivity(), and it leaves the serial alone so that a cancellation covers the
// whole sequence.
void QMailServiceAction::post(const QMailActionRequest &request)
{
    const quint64 serial = m_serial;
    m_undelivered = true;
    // Every request, each step of a sequence too, has an id of its own, as in QMF.
    const QMailActionDispatcher *dispatcher = QMailActionDispatcher::instance();
    const bool inServer = m_createdInServer || (dispatcher && dispatcher->ownsObject(this));
    // Taking a new id also removes the previous one from the table, so late reports about an
    // earlier request or step no longer reach this action. If the client counter stands at 6 and
    // nothing else makes requests, the three steps of synchronize() get 7, 8 and 9 in the low half
    // of their ids.
    m_actionId = QMailActionDispatcher::newActionId(this, inServer);
    QMailActionRequest identified = request;
    identified.actionId = m_actionId;
    // The lambda owns copies of the serial and the request, since the caller's objects are gone
    // when it runs. With the action as context object, Qt discards the call if the action is
    // destroyed first.
    QMetaObject::invokeMethod(this, [this, serial, identified]() { deliver(serial, identified); },
                              Qt::QueuedConnection);
}

void QMailServiceAction::deliver(quint64 serial, const QMailActionRequest &request)
{
    // The serial alone is not enough. A cancellation queued before a step succeeded can run ahead
    // of the next step's delivery: the action is then Failed under the same serial, and the second
    // test keeps that step from being sent.
    if (serial != m_serial || !isRunning())
        return;
    m_undelivered = false;
    QMailActionDispatcher *dispatcher = QMailActionDispatcher::instance();
    // The dispatcher is looked up on delivery, not in submit(), so a server registered in between
    // still gets the request. Without one the action fails, which also drops the remaining steps.
    if (!dispatcher) {
        fail(Status::ErrFrameworkFault, tr("No message server is running"), request.accountId);
        return;
    }
    dispatcher->dispatch(this, request);
}

void QMailServiceAction::requestCancel(quint64 serial)
{
    if (serial != m_serial || !isRunning())
        return;
    // This comes first because the step at the server may still succeed despite the cancellation.
    // With steps left, setActivity() would answer that success by sending the next one.
    m_nextSteps.clear();
    QMailActionDispatcher *dispatcher = QMailActionDispatcher::instance();
    // Between two steps of a sequence nothing of the action is at the server.
    if (dispatcher && !m_undelivered)
        dispatcher->cancel(m_actionId);
    else
        fail(Status::ErrCancel, tr("Cancelled by user"), m_status.accountId);
}

// Applies a new activity, whether reported by the server or set locally. In a sequence, success of
// any step but the last is turned into Pending: if the server reports InProgress for each step, a
// client of synchronize() sees Pending and InProgress three times and then one Successful.
void QMailServiceAction::setActivity(Activity activity)
{
    if (activity == Successful && !m_nextSteps.empty()) {
        // A step of a sequence has succeeded: the client sends the next, and the action waits
        // for the server again.
        const QMailActionRequest next = m_nextSteps.front();
        // The step was copied out first, because after the erase a reference to the front would
        // name the following step or nothing.
        m_nextSteps.erase(m_nextSteps.begin());
        post(next);
        activity = Pending;
    } else if (activity == Failed) {
        m_nextSteps.clear();
    }
    // Repeated values are silent. If a step succeeds without ever being reported InProgress, the
    // action goes from Pending to Pending and no signal marks the change of step.
    if (m_activity == activity)
        return;
    // The value is stored before the signal, and nothing follows the emission. A slot that sees
    // Successful or Failed therefore finds isRunning() false and can start the next request at
    // once.
    m_activity = activity;
    emit activityChanged(m_activity);
}

// Connectivity outlives a request: if one leaves the action Connected and the next reports
// Connected again, no signal is emitted.
void QMailServiceAction::setConnectivity(Connectivity connectivity)
{
    if (m_connectivity == connectivity)
        return;
    m_connectivity = connectivity;
    emit connectivityChanged(m_connectivity);
}

// Unlike activity and connectivity, a status is announced even when it equals the last one;
// progress behaves the same way.
void QMailServiceAction::setStatus(const Status &status)
{
    m_status = status;
    emit statusChanged(m_status);
}

void QMailServiceAction::setProgress(uint value, uint total)
{
    m_progress = qMakePair(value, total);
    emit progressChanged(value, total);
}

// The status is set before the activity, so that a slot reacting to Failed already reads the
// reason from status().
void QMailServiceAction::fail(Status::ErrorCode code, const QString &text, const QMailAccountId &accountId)
{
    setStatus(Status(code, text, accountId, QMailFolderId(), QMailMessageId()));
    setActivity(Failed);
}

QMailRetrievalAction::QMailRetrievalAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

QMailRetrievalAction::~QMailRetrievalAction() = default;

// Like the other request slots, this ignores the result of submit(): a call made while a request
// is running shows only as a warning, with no signal.
void QMailRetrievalAction::retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                                              bool descending)
{
    QMailActionRequest request(QMailActionRequest::RetrieveFolderList);
    request.accountId = accountId;
    request.folderId = folderId;
    request.descending = descending;
    submit(request);
}

void QMailRetrievalAction::retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                                               uint minimum, const QMailMessageSortKey &sort)
{
    QMailActionRequest request(QMailActionRequest::RetrieveMessageList);
    request.accountId = accountId;
    request.folderId = folderId;
    request.minimum = minimum;
    request.sort = sort;
    submit(request);
}

void QMailRetrievalAction::retrieveMessageLists(const QMailAccountId &accountId,
                                                const QMailFolderIdList &folderIds, uint minimum,
                                                const QMailMessageSortKey &sort)
{
    QMailActionRequest request(QMailActionRequest::RetrieveMessageLists);
    request.accountId = accountId;
    request.folderIds = folderIds;
    request.minimum = minimum;
    request.sort = sort;
    submit(request);
}

void QMailRetrievalAction::retrieveMessages(const QMailMessageIdList &messageIds, RetrievalSpecification spec)
{
    QMailActionRequest request(QMailActionRequest::RetrieveMessages);
    request.messageIds = messageIds;
    request.retrievalSpec = spec;
    submit(request);
}

void QMailRetrievalAction::retrieveMessagePart(const QMailMessagePart::Location &partLocation)
{
    QMailActionRequest request(QMailActionRequest::RetrieveMessagePart);
    request.location = partLocation;
    submit(request);
}

void QMailRetrievalAction::retrieveMessageRange(const QMailMessageId &messageId, uint minimum)
{
    QMailActionRequest request(QMailActionRequest::RetrieveMessageRange);
    request.messageId = messageId;
    request.minimum = minimum;
    submit(request);
}

void QMailRetrievalAction::retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum)
{
    QMailActionRequest request(QMailActionRequest::RetrieveMessagePartRange);
    request.location = partLocation;
    request.minimum = minimum;
    submit(request);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void QMailRetrievalAction::retrieveAll(const QMailAccountId &accountId)
{
    QMailActionRequest request(QMailActionRequest::RetrieveAll);
    request.accountId = accountId;
    submit(request);
}
#endif

void QMailRetrievalAction::exportUpdates(const QMailAccountId &accountId)
{
    QMailActionRequest request(QMailActionRequest::ExportUpdates);
    request.accountId = accountId;
    submit(request);
}

void QMailRetrievalAction::synchronize(const QMailAccountId &accountId, uint minimum)
{
    QMailActionRequest exportStep(QMailActionRequest::ExportUpdates);
    exportStep.accountId = accountId;
    QMailActionRequest folderStep(QMailActionRequest::RetrieveFolderList);
    folderStep.accountId = accountId;
    folderStep.descending = true;
    QMailActionRequest messageStep(QMailActionRequest::RetrieveMessageList);
    messageStep.accountId = accountId;
    messageStep.minimum = minimum;
    // The order of the vector is the order of sending. Each step waits for the success of the one
    // before, so messages are requested only after the folder list has been retrieved, and a
    // failed export prevents both.
    submit(std::vector<QMailActionRequest>{exportStep, folderStep, messageStep});
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void QMailRetrievalAction::synchronizeAll(const QMailAccountId &accountId)
{
    exportUpdates(accountId);
}
#else
uint QMailRetrievalAction::defaultMinimum()
{
    return 20;
}
#endif

QMailStorageAction::QMailStorageAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

QMailStorageAction::~QMailStorageAction() = default;

namespace {

// Shared by the local and online storage requests, which differ only in type. Deletions and
// discards leave both masks at 0.
QMailActionRequest messagesRequest(QMailActionRequest::Type type, const QMailMessageIdList &ids,
                                   quint64 setMask = 0, quint64 unsetMask = 0)
{
    QMailActionRequest request(type);
    request.messageIds = ids;
    request.setMask = setMask;
    request.unsetMask = unsetMask;
    return request;
}

} // namespace

void QMailStorageAction::flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask)
{
    submit(messagesRequest(QMailActionRequest::FlagMessages, ids, setMask, unsetMask));
}

void QMailStorageAction::deleteMessages(const QMailMessageIdList &ids)
{
    submit(messagesRequest(QMailActionRequest::DeleteMessages, ids));
}

void QMailStorageAction::discardMessages(const QMailMessageIdList &ids)
{
    submit(messagesRequest(QMailActionRequest::DiscardMessages, ids));
}

void QMailStorageAction::onlineFlagMessagesAndMoveToStandardFolder(const QMailMessageIdList &ids, quint64 setMask,
                                                                   quint64 unsetMask)
{
    submit(messagesRequest(QMailActionRequest::OnlineFlagMessages, ids, setMask, unsetMask));
}

void QMailStorageAction::onlineDeleteMessages(const QMailMessageIdList &ids)
{
    submit(messagesRequest(QMailActionRequest::OnlineDeleteMessages, ids));
}

QMailSearchAction::QMailSearchAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

QMailSearchAction::~QMailSearchAction() = default;

QMailMessageIdList QMailSearchAction::matchingMessageIds() const
{
    return m_matchingIds;
}

void QMailSearchAction::searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                                       SearchSpecification spec, const QMailMessageSortKey &sort)
{
    QMailActionRequest request(QMailActionRequest::SearchMessages);
    request.filter = filter;
    request.bodyText = bodyText;
    request.searchSpec = spec;
    request.sort = sort;
    // The matches are cleared only when submit() will accept the search; a refused call must not
    // wipe those of the running one. Clearing before submit() lets a slot called on Pending see an
    // empty list.
    if (!isRunning())
        m_matchingIds.clear();
    submit(request);
}

// The list accumulates while the signal carries only the new batch: after batches of 3 and 2 ids
// the second signal has 2 and matchingMessageIds() returns 5. Duplicates are kept.
void QMailSearchAction::addMatchingMessageIds(const QMailMessageIdList &ids)
{
    m_matchingIds += ids;
    emit messageIdsMatched(ids);
}

QMailTransmitAction::QMailTransmitAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

QMailTransmitAction::~QMailTransmitAction() = default;

void QMailTransmitAction::transmitMessages(const QMailAccountId &accountId)
{
    QMailActionRequest request(QMailActionRequest::TransmitMessages);
    request.accountId = accountId;
    submit(request);
}

QMailProtocolAction::QMailProtocolAction(QObject *parent)
    : QMailServiceAction(parent)
{
}

QMailProtocolAction::~QMailProtocolAction() = default;

// QMailProtocolData is QVariantMap from Qt 6 on and QVariant before, so this one definition
// matches whichever declaration the header selects.
void QMailProtocolAction::protocolRequest(const QMailAccountId &accountId, const QString &request,
                                          const QMailProtocolData &data)
{
    QMailActionRequest actionRequest(QMailActionRequest::ProtocolRequest);
    actionRequest.accountId = accountId;
    actionRequest.request = request;
    actionRequest.data = data;
    submit(actionRequest);
}
