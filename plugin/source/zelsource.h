#ifndef ZELSOURCE_H
#define ZELSOURCE_H

#include "asdaemonrequest.h"

#include <qmailmessageservice.h>
#include <zelqmfcompat.h>

#include <QDBusReply>
#include <QList>
#include <QMap>

#include <functional>

class AsDaemonRequest;
class QTimer;
class RequestHost;
class ServerSearch;
class ZelProgressListener;

// The account's message source. It does no protocol work: every QMF request becomes daemon
// requests handed to the service's scheduler, which with the requests reports the outcome.
// The server search is its ServerSearch. Synchronisations that the daemon starts by itself open
// no action: inside QMF's message server a client action of the plugin's own would share the
// server process's one place, and the server's own ids, with the server's requests.
class ZelSource : public QMailMessageSource
{
    Q_OBJECT

public:
    // `service` is the account's service, which owns the source and the scheduler; `host` is
    // what the source needs of it.
    ZelSource(QMailMessageService *service, RequestHost &host);
    ~ZelSource() override;

    // Registers a download's progress listener under its notifier path; a listener already
    // registered there is deleted at once.
    void addListener(ZelProgressListener *listener);

    // The clock of the duplicate-request rule; tests replace it to move time at will.
    using Clock = std::function<qint64()>;
    void setClock(const Clock &clock);

    // The message server calls this form when the client gave a limit; the base would fail the
    // search as not implemented. The daemon's search takes no limit, and what it finds goes to
    // the store, not to the action, so the limit has nothing to bound.
    bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                        const QMailMessageSortKey &sort) override;
    using QMailMessageSource::searchMessages;

signals:
    void updateStatus(const QString &text);
    void actionCompleted(bool success);

public slots:
    bool retrieveAll(const QMailAccountId &accountId) override;
    bool exportUpdates(const QMailAccountId &accountId) override;
    // QMF's server no longer calls it, but QMF still declares it.
    bool synchronize(const QMailAccountId &accountId) override;
    bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending) override;
    bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                             const QMailMessageSortKey &sort) override;
    bool retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds, uint minimum,
                              const QMailMessageSortKey &sort) override;
    bool retrieveMessages(const QMailMessageIdList &ids, QMailRetrievalAction::RetrievalSpecification spec) override;
    bool retrieveMessagePart(const QMailMessagePart::Location &partLocation) override;
    bool retrieveMessageRange(const QMailMessageId &messageId, uint minimum) override;
    bool retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum) override;
    bool prepareMessages(const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &ids) override;
    bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, const QMailMessageSortKey &sort) override;
    bool cancelSearch() override;
    bool flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask) override;
    bool deleteMessages(const QMailMessageIdList &ids) override;
    bool protocolRequest(const QMailAccountId &accountId, const QString &request, const ZelProtocolData &data) override;
    void completeAction();
    // No synchronisation of the daemon's own is ever an action of this source: false.
    bool isExternalSyncWorking();
    void handleSyncRequestCompleted(int code, AsDaemonRequest *request, bool cancelled);

private slots:
    void onListenerFinished(const QString &path);

private:
    void onOperationCanceled();
    // A completion deferred through the event loop belongs to the running action: a
    // cancellation withdraws it, so it can never complete the next action instead.
    void deferCompletion(int delayMs, const std::function<void()> &completion);
    void deferCompleteAction();
    qulonglong accountNumber() const;
    // Hands one bound daemon call to the scheduler as a request of this source; returns what
    // the scheduler answered (the daemon's identifier, or -1).
    int addOperationRequest(const AsDaemonRequest::Call &call);
    // A synchronisation of the folders concerned by a flag change or deletion.
    void syncChangedFolders(const QStringList &folders);

    QMailMessageService *service;
    RequestHost &host;
    qint64 lastSyncTime;
    ServerSearch *search = nullptr;
    QList<QTimer *> pendingCompletions;
    // Download progress listeners by notifier path; they are children of the source.
    QMap<QString, ZelProgressListener *> progressListeners;
    Clock clock;
};

#endif
