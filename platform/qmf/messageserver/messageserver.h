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

// How requests run (as QMF's own server books them):
// - Every request has an action id, `(pid << 32) | n` (qmailactiondispatcher_p.h); the server's
//   own requests take theirs from a counter of the server's, so they may share one with a client
//   action made inside the server. The server keeps its actions in a map by id, and what it
//   reports goes to the id: whatever action carries it hears it.
// - One queue for all services, in order of arrival. A request runs when its service has no
//   current action, fewer than two actions run on the device, and none of its own process runs:
//   everything the server process starts (its own requests and client actions made inside it)
//   shares one place. The next request is dispatched on a later pass of the event loop, never
//   inside a signal of a service or a client's call; at dispatch the action becomes InProgress
//   and the service's current action.
// - A service's signals without an action id are credited to its current action;
//   actionCompleted ends it. One that comes while the service has none is dropped (a completion
//   with QMF's warning).
// - An error status fails the client action at once, but the request stays the service's
//   current action until the service emits actionCompleted, the action is cancelled, or the
//   timeout fires; its progress and status still restart the timeout meanwhile.
// - The timeout (restarted by every status and progress) fails the action with ErrTimeout and
//   "Request is not progressing", asks the service to cancel with the same code and text, and
//   deletes the service and creates it anew from its plugin; the account's queued requests go
//   to the new one. (A service given to addService() has no plugin to come from and stays.)
// - A client action that is destroyed does not stop its requests: they run to their end, and
//   what they report reaches nobody. Only cancelOperation() withdraws a request.
// - The local storage requests (flag, delete, discard) and Local searches change or read the
//   store at once and never reach a source; their online counterparts go to the source of the
//   first message's account.
// - Messages that the sink reports transmitted are marked Sent and taken out of the Outbox at
//   once; when the transmission has ended, the server asks the account's source to flag them in
//   the same way, as a request of its own that is queued before the account's next action.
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
    struct ActionRecord;
    struct RunningAction;
    struct ServiceEntry;

    // QMailActionDispatcher
    void dispatch(QMailServiceAction *action, const QMailActionRequest &request) override;
    void cancel(quint64 actionId) override;
    bool ownsObject(const QObject *object) const override;
    bool runsPluginCode() const override;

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
    void runLocalStorage(quint64 id, const QMailActionRequest &request);
    void runLocalSearch(quint64 id, const QMailActionRequest &request);
    void startRemoteSearch(quint64 id, const QMailActionRequest &request);
    bool forwardSearch(const QSharedPointer<SearchJob> &job);
    void enqueue(const QueuedAction &queued);
    void queueSentFlagging(ServiceEntry *entry, const QMailMessageIdList &transmitted);
    void scheduleDispatch();
    void dispatchNext();
    bool dispatchable(const QueuedAction &queued, int running) const;
    void start(ServiceEntry *entry, const QueuedAction &queued);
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

    static void relayStatus(quint64 id, const QMailServiceAction::Status &status);
    static void failAction(quint64 id, QMailServiceAction::Status::ErrorCode code, const QString &text,
                           const QMailAccountId &account);

    QMap<QString, QMailMessageServicePlugin *> m_plugins;
    QMap<QMailAccountId, ServiceEntry *> m_services;
    QList<QueuedAction> m_queue;
    QMap<quint64, ActionRecord> m_actions;
    int m_actionTimeout;
    // Numbers every request handed to a service, so that work posted for one run never acts on a
    // later one.
    quint64 m_nextSerial;
    // The server's own counter of action ids, apart from the client library's.
    quint32 m_ownRequests = 0;
    bool m_dispatchScheduled = false;
    // How deep the server is in a plugin's code (service creation, a request handed over).
    int m_pluginCode = 0;
};

#endif
