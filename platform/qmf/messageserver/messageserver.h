#ifndef MESSAGESERVER_H
#define MESSAGESERVER_H

// Not a QMF class: the in-process stand-in for QMF's message-server process. It loads the
// message-service plugins, keeps one service per enabled account, and runs the requests of
// client actions (qmailserviceaction.h) on them.

#include "qmailactiondispatcher_p.h"
#include "qmailid.h"
#include "qmailserviceaction.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QMailMessageService;
class QMailMessageServicePlugin;
class QTimerEvent;

// How requests run (as QMF's own server runs them):
// - Each service runs one request at a time; further requests for it wait in order. A request
//   reaches the service (and the action becomes InProgress) on an event-loop pass of its own,
//   never inside a signal of the service or of the client.
// - The local storage requests (flag, delete, discard) change the store at once and never reach
//   a source; their online counterparts go to the source of the first message's account.
// - An error status fails the action at once, but the service stays held by it until the service
//   emits actionCompleted, the action is cancelled, or the timeout fires, so that a late
//   completion is never taken for the next action's.
// - The timeout (restarted by every status and progress) fails the action with ErrTimeout and
//   "Request is not progressing", asks the service to cancel with the same code and text, and
//   deletes the service and creates it anew from its plugin; the account's queued requests go
//   to the new one. (A service given to addService() has no plugin to come from and stays.)
// - A client action that is destroyed does not stop its requests: they run to their end, and
//   what they report reaches nobody. Only cancelOperation() withdraws a request.
// - Messages that the sink reports transmitted are marked Sent and taken out of the Outbox at
//   once; when the transmission has ended, the server asks the account's source to flag them in
//   the same way, as a request of its own that runs before the account's next action.
// - A Remote search runs on the source of every service in ascending account order; it ends
//   with the last one, or at the first failure, which skips the services after it.
// - When a service is removed, its running and queued actions fail with ErrCancel (unless the
//   service's own status report ended the running one while it was being destroyed).
//
// The work is spread over one source file per concern: plugins and services
// (messageserver.cpp), request queueing and dispatch (messageserverdispatch.cpp), and
// action bookkeeping with the relay of the services' reports (messageserverrelay.cpp).
class MessageServer : public QObject, private QMailActionDispatcher
{
    Q_OBJECT

public:
    // Registers itself as the dispatcher of client actions.
    explicit MessageServer(QObject *parent = nullptr);
    // Deletes its services (their actions fail with ErrCancel) and unregisters.
    ~MessageServer() override;

    // From the plugin directory of every QCoreApplication::libraryPaths() entry ("messageservices"
    // in the Qt 5 generation, "messagingframework/messageservices" in the current line);
    // returns the number of plugins loaded by this call. A key that is already loaded is skipped.
    int loadPlugins();
    int loadPlugins(const QString &directory);
    QStringList pluginKeys() const;
    QMailMessageServicePlugin *plugin(const QString &key) const;

    // One service per enabled account whose configuration has a service named after a loaded
    // plugin key, of type source, sink or source-sink (the first such service name in sorted
    // order); accounts that already have a service are skipped.
    void createServices();
    // Takes a service made elsewhere (tests build services directly) for its accountId(); the
    // server owns it from then on. False, and the caller keeps it, when it is null or the account
    // has a service already.
    bool addService(QMailMessageService *service);
    QMailMessageService *service(const QMailAccountId &account) const;
    // Deletes the account's service; false when it has none.
    bool removeService(const QMailAccountId &account);

    // Default 120000; applies to actions started afterwards and to restarts of running ones.
    void setActionTimeout(int milliseconds);

signals:
    void serviceCreated(const QMailAccountId &account);
    // A client action's request has reached the server, before it is queued or run: also the
    // actions that a service makes of its own, which a host may follow like any other.
    void actionArrived(QMailServiceAction *action);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    struct SearchJob;
    struct QueuedAction;
    struct RunningAction;
    struct ServiceEntry;

    // QMailActionDispatcher
    void dispatch(QMailServiceAction *action, const QMailActionRequest &request) override;
    void cancel(QMailServiceAction *action) override;
    void actionDestroyed(QMailServiceAction *action) override;

    // Plugins and services
    bool createService(const QMailAccountId &account);
    void registerService(const QMailAccountId &account, QMailMessageService *service,
                         const QString &pluginKey = QString());
    void recreateService(ServiceEntry *entry);
    void onAccountsChanged();
    void onAccountsRemoved(const QMailAccountIdList &ids);

    // Queueing and dispatch
    QMailAccountId accountOfMessage(const QMailMessageId &id) const;
    QMailAccountId targetAccount(const QMailActionRequest &request, QMailServiceAction::Status::ErrorCode *error,
                                 QString *text) const;
    void runLocalStorage(QMailServiceAction *action, const QMailActionRequest &request);
    void runLocalSearch(QMailServiceAction *action, const QMailActionRequest &request);
    void startRemoteSearch(QMailServiceAction *action, const QMailActionRequest &request);
    bool forwardSearch(const QSharedPointer<SearchJob> &job);
    void enqueue(ServiceEntry *entry, const QueuedAction &queued);
    void queueSentFlagging(ServiceEntry *entry, const QMailMessageIdList &transmitted);
    void scheduleStart(ServiceEntry *entry);
    void startNext(const QMailAccountId &account);
    bool callService(QMailMessageService *service, const QueuedAction &queued);
    QMailMessageIdList transmitSelection(const QMailAccountId &account) const;

    // Bookkeeping of the running action
    ServiceEntry *entryFor(const QMailAccountId &account) const;
    ServiceEntry *entryFor(const QMailAccountId &account, QMailMessageService *service) const;
    RunningAction *currentRun(ServiceEntry *entry, quint64 serial) const;
    RunningAction *activeRun(const QMailAccountId &account, QMailMessageService *service, const char *what) const;
    bool isTransmitRun(const RunningAction *run) const;
    void restartTimer(ServiceEntry *entry);
    void onTimeout(ServiceEntry *entry);
    void endRun(ServiceEntry *entry, QMailServiceAction::Activity activity);
    void failRun(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text);
    void release(ServiceEntry *entry);
    void cancelRunning(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text);
    void failQueued(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text);

    // Relay of the services' reports
    void connectService(const QMailAccountId &account, QMailMessageService *service);
    void onStatus(const QMailAccountId &account, QMailMessageService *service, const QMailServiceAction::Status &status);
    void onProgress(const QMailAccountId &account, QMailMessageService *service, uint value, uint total);
    void onConnectivity(const QMailAccountId &account, QMailMessageService *service,
                        QMailServiceAction::Connectivity connectivity);
    void onActionCompleted(const QMailAccountId &account, QMailMessageService *service, bool success);
    void onMatchingMessageIds(const QMailAccountId &account, QMailMessageService *service,
                              const QMailMessageIdList &ids);
    void onProtocolResponse(const QMailAccountId &account, QMailMessageService *service, const QString &response,
                            const QMailProtocolData &data);
    void onMessagesTransmitted(const QMailAccountId &account, QMailMessageService *service,
                               const QMailMessageIdList &ids);
    void onMessagesFailedTransmission(const QMailAccountId &account, QMailMessageService *service,
                                      const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);

    static void relayStatus(QMailServiceAction *action, const QMailServiceAction::Status &status);
    static void failAction(QMailServiceAction *action, QMailServiceAction::Status::ErrorCode code,
                           const QString &text, const QMailAccountId &account);

    QMap<QString, QMailMessageServicePlugin *> m_plugins;
    QMap<QMailAccountId, ServiceEntry *> m_services;
    int m_actionTimeout;
    // Numbers every request handed to a service, so that work posted for one run never acts on a
    // later one.
    quint64 m_nextSerial;
};

#endif
