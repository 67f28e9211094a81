/*
 * Serves the daemon's D-Bus operations: each call is logged, takes the next script queued for its
 * operation, and answer() decides when and how the reply goes out. Operations that start work pass
 * through answerRequest() and startRequest(), which keep a RunningRequest in m_requests until
 * complete() or drop() takes it out. Synchronisations the daemon starts by itself are held apart
 * in m_ownSyncs and end in finishOwnSync(). A script must be queued before the call it is meant
 * for, since a call that finds none is handled with a default ReplyScript.
 */
#include "asdaemon.h"

#include <notifierpath.h>

#include <QDBusConnection>
#include <QDBusMessage>

namespace {
// These texts are both the keys of m_scripts and the names in the call log, so a script takes
// effect only when queued under exactly the same spelling.
const QString Sync = QStringLiteral("sync");
const QString FolderSync = QStringLiteral("folderSync");
const QString SyncSpecificFolders = QStringLiteral("syncSpecificFolders");
const QString DownloadMessage = QStringLiteral("downloadMessage");
const QString DownloadAttachment = QStringLiteral("downloadAttachment");
const QString SendMail = QStringLiteral("sendMail");
const QString SearchMailbox = QStringLiteral("searchMailbox");
const QString AbortRequest = QStringLiteral("abortRequest");
const QString StopSync = QStringLiteral("stopSync");
const QString IsRequestAlive = QStringLiteral("isRequestAlive");

// What a scripted wrong-type reply carries instead of the declared int.
const QString WrongTypeValue = QStringLiteral("not a number");

QString number(qulonglong value)
{
    return QString::number(value);
}

QString number(int value)
{
    return QString::number(value);
}
}

AsDaemon::AsDaemon(int completionDelayMs, QObject *parent)
    : QObject(parent)
    , m_autoSyncTimer(this)
    , m_startDelayMs(completionDelayMs)
    , m_completionDelayMs(completionDelayMs)
{
    connect(&m_autoSyncTimer, &QTimer::timeout, this, &AsDaemon::synchroniseKnownAccounts);
}

AsDaemon::~AsDaemon()
{
    // The runs are children of this object, and QObject would delete them only after the members,
    // m_board among them, are gone. They are ended here while the board still exists.
    dropAll();
    // Readers must not find this daemon's synchronisations once it is gone.
    m_board.clear();
}

bool AsDaemon::isOperation(const QString &operation)
{
    static const QStringList operations = {Sync, FolderSync, SyncSpecificFolders, DownloadMessage,
                                           DownloadAttachment, SendMail, SearchMailbox, AbortRequest,
                                           StopSync, IsRequestAlive};
    return operations.contains(operation);
}

int AsDaemon::sync(qulonglong account)
{
    m_calls.add(CallLog::call(Sync, {number(account)}));
    return answerRequest(Sync, account, RunningRequest::Synchronisation);
}

int AsDaemon::folderSync(qulonglong account)
{
    m_calls.add(CallLog::call(FolderSync, {number(account)}));
    return answerRequest(FolderSync, account, RunningRequest::Plain);
}

int AsDaemon::syncSpecificFolders(qulonglong account, const QStringList &folders, int contentType, int options)
{
    m_calls.add(CallLog::call(SyncSpecificFolders,
                              {number(account), CallLog::textList(folders), number(contentType), number(options)}));
    return answerRequest(SyncSpecificFolders, account, RunningRequest::Plain);
}

int AsDaemon::downloadMessage(qulonglong account, qulonglong message)
{
    m_calls.add(CallLog::call(DownloadMessage, {number(account), number(message)}));
    return answerRequest(DownloadMessage, account, RunningRequest::Plain);
}

int AsDaemon::downloadAttachment(qulonglong account, qulonglong message, const QString &location)
{
    m_calls.add(CallLog::call(DownloadAttachment, {number(account), number(message), CallLog::text(location)}));
    // The path depends on the message number and the location but not on the account.
    return answerRequest(DownloadAttachment, account, RunningRequest::Attachment,
                         Activesync::attachmentDowloadNotifierPath(QString::number(message), location));
}

int AsDaemon::sendMail(qulonglong account, qulonglong message)
{
    m_calls.add(CallLog::call(SendMail, {number(account), number(message)}));
    return answerRequest(SendMail, account, RunningRequest::Plain);
}

int AsDaemon::searchMailbox(qulonglong account, const Activesync::SearchQuery &query,
                            const Activesync::SearchMailboxOptions &options)
{
    m_calls.add(CallLog::call(SearchMailbox, {number(account), CallLog::query(query), CallLog::options(options)}));
    return answerRequest(SearchMailbox, account, RunningRequest::Search);
}

int AsDaemon::abortRequest(int request, int code)
{
    m_calls.add(CallLog::call(AbortRequest, {number(request), number(code)}));
    // The request is looked up when the answer is due, so under a delayed script it keeps running
    // until then. An identifier that is not running still gets 0, and the code is only logged.
    return answer(AbortRequest, [this, request](const ReplyScript &script) {
        if (RunningRequest *running = m_requests.value(request))
            drop(running);
        return script.kind == ReplyScript::Value ? script.value : 0;
    });
}

int AsDaemon::stopSync(qulonglong account, int code)
{
    m_calls.add(CallLog::call(StopSync, {number(account), number(code)}));
    return answer(StopSync, [this, account, code](const ReplyScript &script) {
        // The synchronisations are stopped even when a script fixes the answer; only the count is
        // then replaced.
        const int stopped = stopSynchronisations(account, code);
        return script.kind == ReplyScript::Value ? script.value : stopped;
    });
}

int AsDaemon::isRequestAlive(int request)
{
    m_calls.add(CallLog::call(IsRequestAlive, {number(request)}));
    return answer(IsRequestAlive, [this, request](const ReplyScript &script) {
        // complete() takes the request out of m_requests, so the caller hears the completion first
        // and is then told 0, unless the script sets the value.
        if (script.completeFirst) {
            if (RunningRequest *running = m_requests.value(request))
                complete(running, script.completionCode);
        }
        if (script.kind == ReplyScript::Value)
            return script.value;
        return m_requests.contains(request) ? 1 : 0;
    });
}

// Uses up one script per call, oldest first. The handler does the operation's work and yields its
// answer; it is not run for a refusal, an error, a wrong type or a missing reply, so those start
// no request and consume no identifier.
int AsDaemon::answer(const QString &operation, const Handler &handler)
{
    const ReplyScript script = m_scripts[operation].isEmpty() ? ReplyScript() : m_scripts[operation].dequeue();
    const bool plain = script.kind == ReplyScript::Fresh || script.kind == ReplyScript::Value;
    if (script.replyDelayMs <= 0 && plain)
        return handler(script);
    if (plain && script.completeFirst) {
        // The work (and its completion) happens now; only the answer waits.
        const int value = handler(script);
        // With a delayed reply QtDBus sends nothing itself and ignores the returned 0. The message
        // and connection are copied because QDBusContext offers them only during the call, while
        // the timer fires later.
        setDelayedReply(true);
        const QDBusMessage call = message();
        QDBusConnection bus = connection();
        QTimer::singleShot(script.replyDelayMs, this,
                           [bus, call, value]() mutable { bus.send(call.createReply(QVariant(value))); });
        return 0;
    }
    if (script.replyDelayMs <= 0 && script.kind == ReplyScript::Refuse)
        return -1;

    // Everything else is answered by a reply message of our own, so the call can wait, fail or
    // carry the wrong type. A delayed call is handled only when its time has come, while the
    // daemon goes on serving other calls.
    const auto reply = [script, handler, operation](const QDBusMessage &call) {
        // NoReply is listed for completeness, as it returns before this lambda is used. Fresh and
        // Value leave the switch to run the handler.
        switch (script.kind) {
        case ReplyScript::DBusError:
            return call.createErrorReply(script.errorName, QStringLiteral("%1 failed as scripted").arg(operation));
        case ReplyScript::WrongType:
            return call.createReply(QVariant(WrongTypeValue));
        case ReplyScript::Refuse:
            return call.createReply(QVariant(-1));
        case ReplyScript::Fresh:
        case ReplyScript::Value:
        case ReplyScript::NoReply:
            break;
        }
        // The identifier is given out here, not on arrival: if a sync delayed by 500 ms comes
        // first and an undelayed folderSync follows at once, folderSync gets 1 and the sync gets
        // 2.
        return call.createReply(QVariant(handler(script)));
    };
    setDelayedReply(true);
    // The caller waits until its own timeout; the bus forgets the call when the caller does.
    if (script.kind == ReplyScript::NoReply)
        return 0;
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    if (script.replyDelayMs <= 0) {
        bus.send(reply(call));
        return 0;
    }
    QTimer::singleShot(script.replyDelayMs, this, [bus, call, reply]() mutable { bus.send(reply(call)); });
    return 0;
}

int AsDaemon::answerRequest(const QString &operation, qulonglong account, RunningRequest::Kind kind,
                            const QString &notifierPath)
{
    // The account becomes known even if the script then refuses the call, so automatic
    // synchronisation includes it from now on.
    m_knownAccounts.insert(account);
    return answer(operation, [this, account, kind, notifierPath](const ReplyScript &script) {
        return startRequest(account, kind, notifierPath, script);
    });
}

int AsDaemon::startRequest(qulonglong account, RunningRequest::Kind kind, const QString &notifierPath,
                           const ReplyScript &script)
{
    // A scripted value does not advance the counter: with m_nextId at 3 and a script value of 7,
    // this request is 7 and the next fresh one is 3.
    const int id = script.kind == ReplyScript::Value ? script.value : m_nextId++;
    // A test that scripts an identifier still in use gets the new request under it.
    if (RunningRequest *previous = m_requests.value(id))
        drop(previous);
    RunningRequest *request = createRun(id, kind, account, script.completionCode);
    request->setNotifierPath(notifierPath);
    connect(request, &RunningRequest::due, this, [this](RunningRequest *due) { complete(due, due->completionCode()); });
    m_requests.insert(id, request);
    // Begun in every case, but run() below needs auto-completion on both in the daemon and in the
    // script. Otherwise the request stays in m_requests until something else ends it.
    request->begin(m_completionDelayMs);
    // The completion is emitted before the identifier is returned, so the caller hears of a
    // request it cannot name yet. run() is skipped, as the request is already over.
    if (script.completeFirst) {
        complete(request, script.completionCode);
        return id;
    }
    if (m_autoCompletion && script.autoComplete)
        request->run(m_completionDelayMs);
    return id;
}

RunningRequest *AsDaemon::createRun(int id, RunningRequest::Kind kind, qulonglong account, int completionCode)
{
    // The due signal is left to the callers, because a client's request ends in complete() and the
    // daemon's own run in finishOwnSync().
    auto *run = new RunningRequest(id, kind, account, completionCode, m_board, this);
    connect(run, &RunningRequest::syncStarted, this, &AsDaemon::syncStarted);
    connect(run, &RunningRequest::syncCompleted, this, &AsDaemon::syncCompleted);
    return run;
}

void AsDaemon::complete(RunningRequest *request, int code)
{
    // Removed before any signal goes out, so a slot that reacts by asking about the identifier
    // finds it no longer running. end(true) comes before the emissions to keep syncCompleted ahead
    // of requestCompleted.
    m_requests.remove(request->id());
    request->end(true);
    if (request->kind() == RunningRequest::Search)
        emit searchMailboxCompleted(code, request->account(), Activesync::SearchMailboxResult{}, request->id());
    emit requestCompleted(code, request->account(), request->id());
    // Deletion waits for the event loop, since this may be running inside the request's own due
    // signal.
    request->deleteLater();
}

void AsDaemon::drop(RunningRequest *request)
{
    m_requests.remove(request->id());
    request->end(true);
    request->deleteLater();
}

int AsDaemon::stopSynchronisations(qulonglong account, int code)
{
    int stopped = 0;
    // Both loops walk a separate list, because complete() and finishOwnSync() remove entries from
    // the members as they go. Two sync requests and one own run of the account give 3.
    const QList<RunningRequest *> requests = m_requests.values();
    for (RunningRequest *request : requests) {
        if (request->kind() == RunningRequest::Synchronisation && request->account() == account) {
            complete(request, code);
            ++stopped;
        }
    }
    const QList<RunningRequest *> ownSyncs = m_ownSyncs;
    for (RunningRequest *run : ownSyncs) {
        if (run->account() == account) {
            finishOwnSync(run);
            ++stopped;
        }
    }
    return stopped;
}

void AsDaemon::startAutoSync(int intervalMs, const QList<qulonglong> &accounts)
{
    m_autoSyncAccounts = accounts;
    // An interval of 0 or less turns the automatic synchronisation off. Otherwise the first round
    // comes after one full interval, and a repeated call restarts the wait.
    if (intervalMs > 0)
        m_autoSyncTimer.start(intervalMs);
    else
        m_autoSyncTimer.stop();
}

void AsDaemon::synchroniseKnownAccounts()
{
    // Merging into a set visits an account once even when it is both listed and known from a
    // request.
    QSet<qulonglong> accounts = m_knownAccounts;
    for (qulonglong account : qAsConst(m_autoSyncAccounts))
        accounts.insert(account);
    for (qulonglong account : qAsConst(accounts)) {
        if (!m_board.isSynchronising(account))
            startOwnSync(account);
    }
}

void AsDaemon::startOwnSync(qulonglong account)
{
    // The daemon's own synchronisations carry no request identifier and end without a
    // requestCompleted; they always last the completion delay.
    RunningRequest *run = createRun(-1, RunningRequest::Synchronisation, account, 200);
    connect(run, &RunningRequest::due, this, &AsDaemon::finishOwnSync);
    m_ownSyncs.append(run);
    run->begin(m_completionDelayMs);
    // Called whatever m_autoCompletion says, so manual completion of requests does not hold these
    // runs up.
    run->run(m_completionDelayMs);
}

void AsDaemon::finishOwnSync(RunningRequest *run)
{
    m_ownSyncs.removeOne(run);
    run->end(true);
    run->deleteLater();
}

void AsDaemon::setAutoCompletion(bool enabled, int delayMs)
{
    m_autoCompletion = enabled;
    // A negative delay counts as 0. m_startDelayMs is left alone so that reset() can return to it.
    m_completionDelayMs = qMax(0, delayMs);
}

void AsDaemon::scriptReply(const QString &operation, const ReplyScript &script)
{
    m_scripts[operation].enqueue(script);
}

bool AsDaemon::completeRequest(int request, int code)
{
    RunningRequest *running = m_requests.value(request);
    if (!running)
        return false;
    complete(running, code);
    return true;
}

void AsDaemon::setSyncInfo(qulonglong account, int syncState, int syncProgress)
{
    m_board.set(account, syncState, syncProgress);
}

QStringList AsDaemon::calls() const
{
    return m_calls.lines();
}

QStringList AsDaemon::callsSince(int count) const
{
    // With 5 calls logged, a count of 2 gives the last three; a count at or past the end gives an
    // empty list.
    return m_calls.lines().mid(count);
}

void AsDaemon::clearCalls()
{
    m_calls.clear();
}

void AsDaemon::reset()
{
    // Runs go first, so none is left to change the board once it is cleared. m_autoSyncAccounts is
    // kept because the timer goes on using it.
    dropAll();
    m_board.clear();
    m_scripts.clear();
    m_calls.clear();
    m_knownAccounts.clear();
    m_nextId = 1;
    m_autoCompletion = true;
    m_completionDelayMs = m_startDelayMs;
}

void AsDaemon::dropAll()
{
    // The runs are gathered before the members are emptied, so nothing can look up a run being
    // ended. end(false) is the silent ending, and direct deletion ensures that none outlives this
    // call, which the destructor relies on.
    QList<RunningRequest *> runs = m_requests.values();
    runs += m_ownSyncs;
    m_requests.clear();
    m_ownSyncs.clear();
    for (RunningRequest *run : qAsConst(runs)) {
        run->end(false);
        delete run;
    }
}
