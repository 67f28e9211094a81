#ifndef ZELSOURCE_H
#define ZELSOURCE_H

#include <qmailmessageservice.h>
#include <searchtypes.h>

#include <functional>

class AsDaemonRequest;
class QMailProtocolAction;
class ZelService;

// The account's message source. It does no protocol work: every QMF request becomes daemon
// requests handed to the service's scheduler, which with the requests reports the outcome.
// It also makes synchronisations that the daemon starts by itself visible to QMF as an
// action of their own (the FAKE action).
class ZelSource : public QMailMessageSource
{
    Q_OBJECT

public:
    explicit ZelSource(ZelService *service);
    ~ZelSource() override;

    // The clock of the duplicate-request rule; tests replace it to move time at will.
    using Clock = std::function<qint64()>;
    void setClock(const Clock &clock);

signals:
    void updateStatus(const QString &text);
    void actionCompleted(bool success);

public slots:
    bool retrieveAll(const QMailAccountId &accountId) override;
    bool exportUpdates(const QMailAccountId &accountId) override;
    bool synchronize(const QMailAccountId &accountId) override;
    bool retrieveMessageRange(const QMailMessageId &messageId, uint minimum) override;
    bool retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum) override;
    bool prepareMessages(const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &ids) override;
    bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data) override;
    void completeAction();
    bool isExternalSyncWorking();
    bool cancelExternalSync();
    void handleSyncRequestCompleted(int code, AsDaemonRequest *request, bool cancelled);

private slots:
    void onSyncStarted();
    void onSyncStarted(qulonglong account);
    void onSyncCompleted(qulonglong account);
    void onSearchMailboxCompleted(int aStatus, qulonglong aAccountId, const Activesync::SearchMailboxResult &aResult,
                                  int aRequestId);

private:
    qulonglong accountNumber() const;

    ZelService *service;
    qint64 lastSyncTime;
    int lastSearchRequestId;
    QMailProtocolAction *fakeAction;
    Clock clock;
};

#endif
