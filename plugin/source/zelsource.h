#ifndef ZELSOURCE_H
#define ZELSOURCE_H

#include <qmailmessageservice.h>
#include <searchtypes.h>

#include <QDBusReply>
#include <QList>
#include <QMap>
#include <QPointer>

#include <functional>

class AsDaemonRequest;
class QMailProtocolAction;
class QTimer;
class RequestHost;
class ZelProgressListener;

// The account's message source. It does no protocol work: every QMF request becomes daemon
// requests handed to the service's scheduler, which with the requests reports the outcome.
// It also makes synchronisations that the daemon starts by itself visible to QMF as an
// action of their own (the FAKE action).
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
    bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data) override;
    void completeAction();
    bool isExternalSyncWorking();
    // Called on each tick of the service's waiting timer with the account's synchronisation
    // state: a followed daemon synchronisation that the daemon no longer runs ends here, as if
    // its "syncCompleted" had come. True when it ended.
    bool endFinishedExternalSync(int syncState);
    void handleSyncRequestCompleted(int code, AsDaemonRequest *request, bool cancelled);

private slots:
    void onSyncStarted();
    void onSyncStarted(qulonglong account);
    void onSyncCompleted(qulonglong account);
    void onSearchMailboxCompleted(int aStatus, qulonglong aAccountId, const Activesync::SearchMailboxResult &aResult,
                                  int aRequestId);
    void onListenerFinished(const QString &path);

private:
    void onOperationCanceled();
    void onDaemonLost();
    void onFakeActionActivity(QMailServiceAction::Activity activity);
    // Ends the followed daemon synchronisation with the daemon's code (200: it ended, -1: the
    // daemon went away); remembered until the FAKE action runs when it comes earlier.
    void endExternalSync(int code);
    // A completion deferred through the event loop belongs to the running action: a
    // cancellation withdraws it, so it can never complete the next action instead.
    void deferCompletion(int delayMs, const std::function<void()> &completion);
    void deferCompleteAction();
    qulonglong accountNumber() const;
    // Hands one bound daemon call to the scheduler as a request of this source; returns what
    // the scheduler answered (the daemon's identifier, or -1).
    int addOperationRequest(const std::function<QDBusReply<int>()> &call, AsDaemonRequest **made = nullptr);
    // A synchronisation of the folders concerned by a flag change or deletion.
    void syncChangedFolders(const QStringList &folders);

    QMailMessageService *service;
    RequestHost &host;
    qint64 lastSyncTime;
    int lastSearchRequestId;
    QMailProtocolAction *fakeAction;
    // From the FAKE action's protocol request until its end has been reported.
    bool fakeActionOpen = false;
    // The daemon's code for an end of the followed synchronisation that came before the FAKE
    // action ran; 0 when none came.
    int earlyFakeEnd = 0;
    // The search that the daemon runs for this source, until it has ended.
    QPointer<AsDaemonRequest> searchRequest;
    QList<QTimer *> pendingCompletions;
    // Download progress listeners by notifier path; they are children of the source.
    QMap<QString, ZelProgressListener *> progressListeners;
    Clock clock;
};

#endif
