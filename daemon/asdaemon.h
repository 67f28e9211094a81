#ifndef ASDAEMON_H
#define ASDAEMON_H

#include "calllog.h"
#include "replyscript.h"
#include "runningrequest.h"
#include "syncboard.h"

#include <searchtypes.h>

#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>

// The com.velorin.asdbus service of the stand-in daemon, the object behind the generated
// AsDBusAdaptor at the daemon's object path.
//
// Requests (sync, folderSync, syncSpecificFolders, downloadMessage, downloadAttachment,
// sendMail, searchMailbox) get identifiers 1, 2, 3, ... and complete, after the completion
// delay, with requestCompleted(200, account, request); a search emits
// searchMailboxCompleted(200, account, empty result, request) just before.
// - sync marks the account synchronising (syncState 2) and broadcasts syncStarted(account) as
//   it is accepted, moves syncProgress (250, 500, 750) over the delay (also when it is left to
//   the control to complete) and, when it ends,
//   marks the account idle (0, 0) and broadcasts syncCompleted(account) just before its
//   requestCompleted. However a synchronisation ends (completed, aborted, stopped), it
//   broadcasts syncCompleted; only reset() ends one silently.
// - downloadAttachment streams its progress to the download's notifier path (NotifierStream)
//   and completes once the stream is closed.
// - isRequestAlive answers 1 for a request that runs, 0 otherwise.
// - abortRequest drops a running request without completing it and answers 0.
// - stopSync completes every running sync request of the account with the given code and
//   ends the daemon's own synchronisations of it (syncCompleted for each, see above); it
//   answers how many synchronisations it ended.
// Every call is recorded in the call log (CallLog) as it arrives. DaemonControl steers the
// rest: scripted replies per operation, auto-completion, manual completion, reset.
class AsDaemon : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    explicit AsDaemon(int completionDelayMs, QObject *parent = nullptr);
    ~AsDaemon() override;

    // com.velorin.asdbus (called by the adaptor)
    int sync(qulonglong account);
    int folderSync(qulonglong account);
    int syncSpecificFolders(qulonglong account, const QStringList &folders, int contentType, int options);
    int downloadMessage(qulonglong account, qulonglong message);
    int downloadAttachment(qulonglong account, qulonglong message, const QString &location);
    int sendMail(qulonglong account, qulonglong message);
    int searchMailbox(qulonglong account, const Activesync::SearchQuery &query,
                      const Activesync::SearchMailboxOptions &options);
    int abortRequest(int request, int code);
    int stopSync(qulonglong account, int code);
    int isRequestAlive(int request);

    // Whether the name is one of the operations above.
    static bool isOperation(const QString &operation);

    // Requests accepted from now on complete by themselves after delayMs, or, when disabled,
    // only through completeRequest(). delayMs also paces a synchronisation's progress.
    void setAutoCompletion(bool enabled, int delayMs);
    // Every intervalMs the daemon synchronises, by itself, each of the given accounts and each
    // account it has received a request for, unless that account is synchronising already.
    void startAutoSync(int intervalMs, const QList<qulonglong> &accounts);
    // Queues the answer to the next call of the operation not yet scripted.
    void scriptReply(const QString &operation, const ReplyScript &script);
    // Completes a running request with the code, as if its work had ended; false when no
    // request with that identifier runs.
    bool completeRequest(int request, int code);
    void setSyncInfo(qulonglong account, int syncState, int syncProgress);
    QStringList calls() const;
    // The calls after the first count.
    QStringList callsSince(int count) const;
    void clearCalls();
    // Back to the state after start: no requests (dropped silently), scripts, calls, sync
    // information or known accounts; identifiers start at 1 again; auto-completion on with the
    // start delay. The daemon's own synchronisation interval stays.
    void reset();

Q_SIGNALS:
    void requestCompleted(int code, qulonglong account, int request);
    void searchMailboxCompleted(int status, qulonglong account, const Activesync::SearchMailboxResult &result,
                                int request);
    void syncStarted(qulonglong account);
    void syncCompleted(qulonglong account);

private:
    using Handler = std::function<int(const ReplyScript &)>;

    int answer(const QString &operation, const Handler &handler);
    int answerRequest(const QString &operation, qulonglong account, RunningRequest::Kind kind,
                      const QString &notifierPath = QString());
    int startRequest(qulonglong account, RunningRequest::Kind kind, const QString &notifierPath,
                     const ReplyScript &script);
    RunningRequest *createRun(int id, RunningRequest::Kind kind, qulonglong account, int completionCode);
    void complete(RunningRequest *request, int code);
    void drop(RunningRequest *request);
    int stopSynchronisations(qulonglong account, int code);
    void startOwnSync(qulonglong account);
    void finishOwnSync(RunningRequest *run);
    void synchroniseKnownAccounts();
    void dropAll();

    CallLog m_calls;
    SyncBoard m_board;
    QHash<QString, QQueue<ReplyScript>> m_scripts;
    QHash<int, RunningRequest *> m_requests;
    QList<RunningRequest *> m_ownSyncs;
    QSet<qulonglong> m_knownAccounts;
    QList<qulonglong> m_autoSyncAccounts;
    QTimer m_autoSyncTimer;
    const int m_startDelayMs;
    int m_completionDelayMs;
    bool m_autoCompletion = true;
    int m_nextId = 1;
};

#endif
