#ifndef ZELSERVICE_H
#define ZELSERVICE_H

#include "requesthost.h"

#include <qmailmessageservice.h>

class ProgressTicker;
class ZelSink;
class ZelSource;

// The QMF message service of one account. It owns everything the account needs (the daemon
// proxy, the router, the source, the sink, the request scheduler and the progress ticker) and
// is the one place through which QMF learns how an action ends: status, progress, the waiting
// state and completion. What it owns reaches it only as their RequestHost.
class ZelService : public QMailMessageService, public RequestHost
{
    Q_OBJECT

public:
    explicit ZelService(const QMailAccountId &accountId);
    ~ZelService() override;

    QString service() const override;
    QMailAccountId accountId() const override;

    bool hasSource() const override;
    QMailMessageSource &source() const override;
    bool hasSink() const override;
    QMailMessageSink &sink() const override;
    bool available() const override;

    void updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text, const QMailAccountId &accountId,
                      const QMailFolderId &folderId, const QMailMessageId &messageId, quint64 action) override;

    Activesync::AsDBusInterface *daemonInterface() const override;
    RequestScheduler *scheduler() const override;
    RequestRouter *requestRouter() const override;
    ProgressTicker *progressTicker() const;

    bool isWorking() const override;
    bool startWaiting() override;
    void stopWaiting(int code) override;
    // Leaves the waiting state without any report: the action it was for has ended elsewhere.
    void abandonWaiting() override;
    void setProgress(int progress, int total) override;
    void allowProgressCounter(bool allow) override;
    QMetaObject::Connection onCancellation(QObject *receiver, std::function<void(ErrorCode)> slot) override;

signals:
    void operationCanceled(QMailServiceAction::Status::ErrorCode code);

public slots:
    bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text) override;

protected slots:
    void updateStatus(const QString &text);
    void completeAction();

private:
    void reportStatus(QMailServiceAction::Status::ErrorCode code, const QString &text);

    ZelSink *m_sink = nullptr;
    ZelSource *m_source = nullptr;
    Activesync::AsDBusInterface *m_daemonInterface = nullptr;
    RequestRouter *m_router = nullptr;
    RequestScheduler *m_scheduler = nullptr;
    ProgressTicker *m_ticker = nullptr;
    QMailAccountId m_account;
};

#endif
