#include "zelsource.h"

#include "asdaemonoperationrequest.h"
#include "daemoncall.h"
#include "requesthost.h"
#include "requestscheduler.h"
#include "serversearch.h"
#include "statuserrorcode.h"
#include "zelprogresslistener.h"

#include <asdbusinterface.h>
#include <notifierpath.h>
#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QTimer>

namespace {

// A full synchronisation requested within this time after the last successful one is
// answered without asking the daemon again.
constexpr qint64 doubletWindowMs = 4999;
constexpr int doubletReplyDelayMs = 100;

// The daemon's options of syncSpecificFolders: message lists of several folders, and the
// synchronisation that follows local flag changes and deletions.
constexpr int messageListsContent = 30;
constexpr int localChangesOption = 5;

QString folderText(const QMailFolderId &id)
{
    return QString::number(id.toULongLong(), 10);
}

bool pushEnabled(const QMailAccount &account)
{
    // Exactly "1": any other value, and an absent field, is off.
    return account.customField(QStringLiteral("pushEnabled")) == QLatin1String("1");
}

} // namespace

ZelSource::ZelSource(QMailMessageService *service, RequestHost &host)
    : QMailMessageSource(service)
    , service(service)
    , host(host)
    , lastSyncTime(0)
    , clock(&QDateTime::currentMSecsSinceEpoch)
{
    search = new ServerSearch(host, [this] { deferCompleteAction(); }, this);

    host.onCancellation(this, [this](RequestHost::ErrorCode) { onOperationCanceled(); });
}

// The listeners, the search and every request are children and go with the source.
ZelSource::~ZelSource() = default;

void ZelSource::setClock(const Clock &newClock)
{
    clock = newClock;
}

qulonglong ZelSource::accountNumber() const
{
    return host.accountId().toULongLong();
}

bool ZelSource::retrieveAll(const QMailAccountId &accountId)
{
    qMailLog(Messaging) << "Retrieving all" << "for AccountId=" << accountId.toULongLong() << "...";

    const qint64 now = clock();
    qMailLog(Messaging) << "Now" << now << "last sync completed at" << lastSyncTime << "diff =" << now - lastSyncTime;

    // A clock that went back (lastSyncTime in the future) never suppresses a request.
    if (lastSyncTime <= now && now - lastSyncTime <= doubletWindowMs) {
        qMailLog(Messaging) << "doublet sync request, ignoring (emulating)";
        QMailMessageService *owner = service;
        deferCompletion(doubletReplyDelayMs, [owner] { QMetaObject::invokeMethod(owner, "completeAction"); });
        return true;
    }

    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = accountId.toULongLong();
    auto *request = new AsDaemonOperationRequest(
        host, accountId, [daemon, account] { return DaemonCall::sync(daemon, account); }, this);
    connect(request, &AsDaemonRequest::requestCompleted, this, &ZelSource::handleSyncRequestCompleted);
    const int result = host.scheduler()->addRequest(request);
    qMailLog(Messaging) << "result = " << result << "for AccountId=" << account;
    return true;
}

void ZelSource::handleSyncRequestCompleted(int code, AsDaemonRequest *request, bool cancelled)
{
    Q_UNUSED(request);
    // Only a synchronisation that ended without error opens the duplicate window.
    if (cancelled || statusErrorCode(code) != QMailServiceAction::Status::ErrNoError)
        return;
    lastSyncTime = clock();
    qMailLog(Messaging) << "Sync completed at" << lastSyncTime;
}

bool ZelSource::synchronize(const QMailAccountId &accountId)
{
    const QString text = QStringLiteral("synchronizing");
    qMailLog(Messaging) << text;
    emit updateStatus(text);
    retrieveAll(accountId);
    return true;
}

bool ZelSource::exportUpdates(const QMailAccountId &accountId)
{
    const QString text = QStringLiteral("exporting updates");
    qMailLog(Messaging) << text;
    emit updateStatus(text);
    retrieveAll(accountId);
    return true;
}

int ZelSource::addOperationRequest(const AsDaemonRequest::Call &call)
{
    return host.scheduler()->addRequest(new AsDaemonOperationRequest(host, host.accountId(), call, this));
}

void ZelSource::deferCompletion(int delayMs, const std::function<void()> &completion)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer, completion] {
        pendingCompletions.removeOne(timer);
        timer->deleteLater();
        completion();
    });
    pendingCompletions.append(timer);
    timer->start(delayMs);
}

void ZelSource::deferCompleteAction()
{
    deferCompletion(0, [this] { completeAction(); });
}

void ZelSource::onOperationCanceled()
{
    const QList<QTimer *> pending = pendingCompletions;
    pendingCompletions.clear();
    qDeleteAll(pending);
}

bool ZelSource::retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending)
{
    Q_UNUSED(folderId);
    Q_UNUSED(descending);
    const QString text = QStringLiteral("retrieving folder list");
    qMailLog(Messaging) << text;
    emit updateStatus(text);

    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = accountId.toULongLong();
    const int result = addOperationRequest([daemon, account] { return DaemonCall::folderSync(daemon, account); });
    qMailLog(Messaging) << "result = " << result << "for AccountId=" << account;
    return true;
}

bool ZelSource::retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                                    const QMailMessageSortKey &sort)
{
    Q_UNUSED(minimum);
    Q_UNUSED(sort);
    qMailLog(Messaging) << "retrieving messages list for folder" << folderId.toULongLong();
    emit updateStatus(QStringLiteral("retrieving messages list"));

    if (!folderId.isValid()) {
        qMailLog(Messaging) << "folder id is invalid. Retrieving all messages";
        retrieveAll(accountId);
        return true;
    }

    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = accountId.toULongLong();
    const QStringList folders{folderText(folderId)};
    const int result = addOperationRequest([daemon, account, folders] {
        return DaemonCall::syncSpecificFolders(daemon, account, folders, Activesync::AsDBusInterface::Email, 0);
    });
    qMailLog(Messaging) << "result = " << result << "for AccountId=" << account;
    return true;
}

bool ZelSource::retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                                     uint minimum, const QMailMessageSortKey &sort)
{
    Q_UNUSED(minimum);
    Q_UNUSED(sort);
    const qulonglong account = accountId.toULongLong();
    qMailLog(Messaging) << "retrieving messages list for folders in account" << account;

    // Passed on as given: duplicates stay, an invalid id is the text 0, an empty list stays empty.
    QStringList folders;
    for (const QMailFolderId &id : folderIds)
        folders.append(folderText(id));

    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const int result = addOperationRequest([daemon, account, folders] {
        return DaemonCall::syncSpecificFolders(daemon, account, folders, messageListsContent, 0);
    });
    qMailLog(Messaging) << "result = " << result << "for AccountId=" << account;
    return true;
}

bool ZelSource::retrieveMessages(const QMailMessageIdList &ids, QMailRetrievalAction::RetrievalSpecification spec)
{
    // Every retrieval is a download of the message as the daemon provides it.
    Q_UNUSED(spec);
    if (ids.isEmpty()) {
        // Nothing to download: the action ends instead of staying open until cancelled.
        deferCompleteAction();
        return true;
    }

    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = accountNumber();
    for (const QMailMessageId &id : ids) {
        qMailLog(Messaging) << "Retrieving message" << id;
        const qulonglong message = id.toULongLong();
        const int result = addOperationRequest(
            [daemon, account, message] { return DaemonCall::downloadMessage(daemon, account, message); });
        qMailLog(Messaging) << "result = " << result;
    }
    return true;
}

bool ZelSource::retrieveMessagePart(const QMailMessagePart::Location &partLocation)
{
    const QString locationText = partLocation.toString(false);
    const qulonglong messageNumber = partLocation.containingMessageId().toULongLong();
    qMailLog(Messaging) << "Retrieving message part at" << locationText << "msg" << messageNumber;

    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = accountNumber();
    auto *request = new AsDaemonOperationRequest(
        host, host.accountId(),
        [daemon, account, messageNumber, locationText] {
            return DaemonCall::downloadAttachment(daemon, account, messageNumber, locationText);
        },
        this);

    // The path is listened on, and the listener registered and connected, before the daemon is
    // asked: the daemon connects as soon as it starts the download.
    const QString path = Activesync::attachmentDowloadNotifierPath(QString::number(messageNumber, 10), locationText);
    auto *listener = new ZelProgressListener(&host, path, this);
    addListener(listener);
    // Whatever the outcome (success, error or cancellation), the request's report ends the listener.
    connect(request, &AsDaemonRequest::requestCompleted, listener, &ZelProgressListener::onDisconnected);
    connect(listener, &ZelProgressListener::finished, this, &ZelSource::onListenerFinished);

    const int result = host.scheduler()->addRequest(request);
    qMailLog(Messaging) << "result = " << result << "for Account " << account;
    return true;
}

void ZelSource::addListener(ZelProgressListener *listener)
{
    if (!listener)
        return;
    ZelProgressListener *previous = progressListeners.value(listener->path());
    if (previous)
        delete previous;
    progressListeners.insert(listener->path(), listener);
}

void ZelSource::onListenerFinished(const QString &path)
{
    // A listener may finish more than once; only the first finish finds its entry.
    const auto entry = progressListeners.find(path);
    if (entry == progressListeners.end())
        return;
    if (entry.value())
        entry.value()->deleteLater();
    progressListeners.erase(entry);
}

void ZelSource::syncChangedFolders(const QStringList &folders)
{
    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const QMailAccountId accountId = host.accountId();
    const qulonglong account = accountId.toULongLong();
    const int result = addOperationRequest([daemon, account, folders] {
        return DaemonCall::syncSpecificFolders(daemon, account, folders, Activesync::AsDBusInterface::Email,
                                               localChangesOption);
    });
    qMailLog(Messaging) << "result = " << result << "AccountId=" << accountId;
}

bool ZelSource::flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask)
{
    qMailLog(Messaging) << "ZelSource::flagMessages set mask:" << setMask << " unset mask:" << unsetMask;
    if (ids.isEmpty()) {
        const QString text = QStringLiteral("No messages to flag");
        qMailLog(Messaging) << text;
        emit updateStatus(text);
        emit actionCompleted(false);
        return false;
    }
    if (setMask == 0 && unsetMask == 0) {
        const QString text = QStringLiteral("No flags to be applied");
        qMailLog(Messaging) << text;
        emit updateStatus(text);
        emit actionCompleted(false);
        return false;
    }

    modifyMessageFlags(ids, setMask, unsetMask);

    const QMailAccount account(host.accountId());
    if (((setMask | unsetMask) & QMailMessage::Read) && pushEnabled(account)) {
        // Each parent folder once, in order of first appearance. Only the folders are read, in
        // one query: a whole message would cost QMF's store a read of its body.
        const QMailMessageMetaDataList found = QMailStore::instance()->messagesMetaData(
            QMailMessageKey::id(ids, QMailDataComparator::Includes),
            QMailMessageKey::Id | QMailMessageKey::ParentFolderId);
        QHash<QMailMessageId, QMailFolderId> folderOf;
        folderOf.reserve(found.size());
        for (const QMailMessageMetaData &message : found)
            folderOf.insert(message.id(), message.parentFolderId());
        QStringList folders;
        QSet<QMailFolderId> listed;
        for (const QMailMessageId &id : ids) {
            const QMailFolderId folderId = folderOf.value(id);
            if (!listed.contains(folderId)) {
                listed.insert(folderId);
                const QString folder = folderText(folderId);
                folders.append(folder);
                qMailLog(Messaging) << "ZelSource::flagMessages: clientId added" << folder;
            }
        }
        // The action ends when the scheduler has no more requests.
        syncChangedFolders(folders);
        return true;
    }

    if ((setMask & QMailMessage::Sent) && (unsetMask & QMailMessage::Outbox)) {
        // Sent messages leave the store without a removal record: nothing to tell the server.
        for (const QMailMessageId &id : ids) {
            qMailLog(Messaging) << "Deleting send message" << id;
            QMailStore::instance()->removeMessage(id, QMailStore::NoRemovalRecord);
        }
    }
    deferCompleteAction();
    return true;
}

bool ZelSource::deleteMessages(const QMailMessageIdList &ids)
{
    if (ids.isEmpty()) {
        completeAction();
        return true;
    }

    qMailLog(Messaging) << "Deleting messages";
    QMailStore::instance()->removeMessages(QMailMessageKey::id(ids, QMailDataComparator::Includes),
                                           QMailStore::CreateRemovalRecord);

    const QMailAccount account(host.accountId());
    if (!pushEnabled(account)) {
        completeAction();
        return true;
    }

    syncChangedFolders({folderText(account.standardFolder(QMailFolder::TrashFolder))});
    emit messagesDeleted(ids);
    return true;
}

bool ZelSource::retrieveMessageRange(const QMailMessageId &messageId, uint minimum)
{
    Q_UNUSED(messageId);
    Q_UNUSED(minimum);
    qMailLog(Messaging) << "retrieveMessageRange";
    return false;
}

bool ZelSource::retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum)
{
    Q_UNUSED(partLocation);
    Q_UNUSED(minimum);
    return false;
}

bool ZelSource::prepareMessages(const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &ids)
{
    Q_UNUSED(ids);
    deferCompleteAction();
    return true;
}

bool ZelSource::protocolRequest(const QMailAccountId &accountId, const QString &request, const ZelProtocolData &data)
{
    Q_UNUSED(request);
    Q_UNUSED(data);
    qMailLog(Messaging) << "Protocol request received for the account " << accountId;
    if (accountId != host.accountId())
        return false;

    emit updateStatus(QStringLiteral("protocol request received"));
    // Whatever set the waiting flag completes the action.
    if (host.isWorking())
        return true;
    deferCompleteAction();
    return true;
}

void ZelSource::completeAction()
{
    qMailLog(Messaging) << "ZelSource::Action completed";
    emit actionCompleted(true);
}

bool ZelSource::isExternalSyncWorking()
{
    return false;
}

bool ZelSource::searchMessages(const QMailMessageKey &filter, const QString &bodyText, const QMailMessageSortKey &sort)
{
    Q_UNUSED(sort);
    search->start(filter, bodyText);
    return true;
}

bool ZelSource::searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                               const QMailMessageSortKey &sort)
{
    Q_UNUSED(limit);
    return searchMessages(filter, bodyText, sort);
}

bool ZelSource::cancelSearch()
{
    search->cancel();
    return true;
}

