/*
 * Translates control calls into operations on the daemon and on the raw notifier connections,
 * holding no other state of its own. Most slots forward their arguments directly; those that can
 * be refused report it through fail, which answers the D-Bus call being handled with an error.
 * That makes the slots dependent on a D-Bus call context. The daemon is held by reference and must
 * outlive this object.
 */
#include "daemoncontrol.h"

#include "asdaemon.h"
#include "replyscript.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

DaemonControl::DaemonControl(AsDaemon &daemon, QObject *parent)
    : QObject(parent)
    , m_daemon(daemon)
    , m_connections(this)
{
}

void DaemonControl::setAutoCompletion(bool enabled, int delayMs)
{
    m_daemon.setAutoCompletion(enabled, delayMs);
}

void DaemonControl::scriptReply(const QString &operation, const QString &kind, int value, const QString &errorName,
                                bool complete, int completionCode, int replyDelayMs)
{
    // Shares the checks of the longer overload, with the completion sent after the answer.
    scriptReply(operation, kind, value, errorName, complete, completionCode, replyDelayMs, false);
}

void DaemonControl::scriptReply(const QString &operation, const QString &kind, int value, const QString &errorName,
                                bool complete, int completionCode, int replyDelayMs, bool completeFirst)
{
    // The script is filled locally and queued only after every check has passed, so a refused call
    // leaves the operation's queue as it was.
    ReplyScript script;
    if (!AsDaemon::isOperation(operation))
        return fail(QStringLiteral("unknown operation \"%1\"").arg(operation));
    if (!ReplyScript::kindFromText(kind, &script.kind))
        return fail(QStringLiteral("unknown reply kind \"%1\"").arg(kind));
    // Only the error kind needs a name, since a D-Bus error reply cannot be built without one; the
    // other kinds accept an empty errorName.
    if (script.kind == ReplyScript::DBusError && errorName.isEmpty())
        return fail(QStringLiteral("a scripted error needs a name"));
    script.value = value;
    script.errorName = errorName;
    script.autoComplete = complete;
    script.completionCode = completionCode;
    script.replyDelayMs = replyDelayMs;
    script.completeFirst = completeFirst;
    m_daemon.scriptReply(operation, script);
}

void DaemonControl::completeRequest(int request, int code)
{
    if (!m_daemon.completeRequest(request, code))
        fail(QStringLiteral("no request %1 is running").arg(request));
}

void DaemonControl::emitRequestCompleted(int code, qulonglong account, int request)
{
    emit m_daemon.requestCompleted(code, account, request);
}

void DaemonControl::emitSearchMailboxCompleted(int status, qulonglong account, const QList<qulonglong> &messageIds,
                                               int total, int request)
{
    // Value-initialised, so that fields not set below do not go out with indeterminate contents.
    Activesync::SearchMailboxResult result{};
    result.messageIds = messageIds;
    result.total = total;
    emit m_daemon.searchMailboxCompleted(status, account, result, request);
}

void DaemonControl::emitSyncStarted(qulonglong account)
{
    emit m_daemon.syncStarted(account);
}

void DaemonControl::emitSyncCompleted(qulonglong account)
{
    emit m_daemon.syncCompleted(account);
}

void DaemonControl::setSyncInfo(qulonglong account, int syncState, int syncProgress)
{
    m_daemon.setSyncInfo(account, syncState, syncProgress);
}

int DaemonControl::notifierConnect(const QString &path)
{
    QString error;
    const int connection = m_connections.open(path, &error);
    // Once fail has sent the error, QtDBus ignores the slot's return value, so the caller sees the
    // error and not -1.
    if (connection < 0)
        fail(error);
    return connection;
}

void DaemonControl::notifierWrite(int connection, const QByteArray &bytes)
{
    QString error;
    if (!m_connections.write(connection, bytes, &error))
        fail(error);
}

void DaemonControl::notifierClose(int connection)
{
    QString error;
    if (!m_connections.close(connection, &error))
        fail(error);
}

QStringList DaemonControl::calls()
{
    return m_daemon.calls();
}

QStringList DaemonControl::callsSince(int count)
{
    if (count < 0) {
        fail(QStringLiteral("callsSince takes a count of 0 or more, not %1").arg(count));
        // Satisfies the signature only; the error reply has already answered the call.
        return {};
    }
    return m_daemon.callsSince(count);
}

void DaemonControl::clearCalls()
{
    m_daemon.clearCalls();
}

void DaemonControl::reset()
{
    // This also restarts the connection indices at 1, so an index obtained before the reset may
    // later name a different connection.
    m_connections.clear();
    m_daemon.reset();
}

void DaemonControl::quit()
{
    // The answer goes out before the event loop ends, so the caller is not left waiting.
    setDelayedReply(true);
    // With the delayed reply set, QtDBus sends nothing when the slot returns, which leaves this
    // empty reply as the only answer.
    connection().send(message().createReply());
    // The zero timer fires from the event loop after this slot has returned, so the loop is not
    // ended in the middle of dispatching the call.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
}

void DaemonControl::fail(const QString &message)
{
    sendErrorReply(QLatin1String(AsDaemonControl::ErrorName), message);
}
