#ifndef ZELSERVICE_H
#define ZELSERVICE_H

#include <qmailmessageservice.h>

namespace Activesync {
class AsDBusInterface;
}
class RequestRouter;
class RequestScheduler;
class ZelSink;
class ZelSource;

// The QMF message service of one account. It owns everything the account needs (the daemon
// proxy, the source, the sink and the request scheduler) and is the one place through which
// QMF learns how an action ends: status, progress, the waiting state and completion.
class ZelService : public QMailMessageService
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

    // The inherited status report, open to the service's own requests: a send request reports
    // the outcome of its message through it.
    void updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text, const QMailAccountId &accountId,
                      const QMailFolderId &folderId, const QMailMessageId &messageId, quint64 action);

    Activesync::AsDBusInterface *daemonInterface() const;
    RequestScheduler *scheduler() const;
    // Hands the daemon's completions to the service's requests by identifier.
    RequestRouter *requestRouter() const;
    bool isWorking() const;

    // The waiting state: while an action is outstanding a 1500 ms timer advances the progress
    // shown to QMF, preferably to the daemon's own count from shared memory.
    bool startWaiting();
    void stopWaiting(int code);
    void setProgress(int progress, int total);
    void allowProgressCounter(bool allow);

    // Read-only views of the waiting state, for the host's display and for tests.
    int progress() const;
    int maxProgress() const;
    bool isProgressCounterAllowed() const;
    bool isTimerRunning() const;

signals:
    void operationCanceled(QMailServiceAction::Status::ErrorCode code);

public slots:
    bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text) override;

protected slots:
    void updateStatus(const QString &text);
    void countProgress();
    void completeAction();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void reportStatus(QMailServiceAction::Status::ErrorCode code, const QString &text);

    ZelSink *m_sink = nullptr;
    ZelSource *m_source = nullptr;
    Activesync::AsDBusInterface *m_daemonInterface = nullptr;
    RequestRouter *m_router = nullptr;
    RequestScheduler *m_scheduler = nullptr;
    bool m_working = false;
    bool m_progressCounterAllowed = true;
    int m_progress = 0;
    int m_maxProgress = 1000;
    int m_timerId = 0;
    QMailAccountId m_account;
};

#endif
