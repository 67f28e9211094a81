#ifndef DAEMONCONTROL_H
#define DAEMONCONTROL_H

#include "daemoncontrolnames.h"
#include "notifierconnections.h"

#include <QByteArray>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>

class AsDaemon;

// The stand-in daemon's control object for tests, at AsDaemonControl::ObjectPath with the
// interface AsDaemonControl::InterfaceName (daemoncontrolnames.h). Nothing here goes into the
// call log. A call that cannot be done (an unknown operation, a request that does not run, a
// closed connection) fails with the D-Bus error AsDaemonControl::ErrorName and a message
// saying why.
class DaemonControl : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.velorin.asdbus.Control")
public:
    explicit DaemonControl(AsDaemon &daemon, QObject *parent = nullptr);

public Q_SLOTS:
    // Requests accepted from now on complete by themselves (after delayMs) or not at all;
    // delayMs also paces a synchronisation's progress.
    Q_SCRIPTABLE void setAutoCompletion(bool enabled, int delayMs);
    // Queues the answer to the next unscripted call of the operation. kind: "fresh" (next
    // identifier), "id" (value), "refuse" (-1), "error" (D-Bus error errorName), "wrongType"
    // (a string), "noReply" (never answered). complete: whether the request completes by itself, with completionCode.
    // replyDelayMs: the call is handled and answered only after this delay.
    Q_SCRIPTABLE void scriptReply(const QString &operation, const QString &kind, int value, const QString &errorName,
                                  bool complete, int completionCode, int replyDelayMs);
    // The same, and with completeFirst the daemon sends the completion before its answer
    // (ReplyScript::completeFirst): a request then completes before its caller has read its
    // identifier, or isRequestAlive completes the request it is asked about before answering.
    Q_SCRIPTABLE void scriptReply(const QString &operation, const QString &kind, int value, const QString &errorName,
                                  bool complete, int completionCode, int replyDelayMs, bool completeFirst);
    // Completes a running request with the code, as its own work would.
    Q_SCRIPTABLE void completeRequest(int request, int code);
    // Plain emissions with the given arguments; no request is touched.
    Q_SCRIPTABLE void emitRequestCompleted(int code, qulonglong account, int request);
    Q_SCRIPTABLE void emitSearchMailboxCompleted(int status, qulonglong account, const QList<qulonglong> &messageIds,
                                                 int total, int request);
    Q_SCRIPTABLE void emitSyncStarted(qulonglong account);
    Q_SCRIPTABLE void emitSyncCompleted(qulonglong account);
    Q_SCRIPTABLE void setSyncInfo(qulonglong account, int syncState, int syncProgress);
    // Raw connections to a notifier path, by index.
    Q_SCRIPTABLE int notifierConnect(const QString &path);
    Q_SCRIPTABLE void notifierWrite(int connection, const QByteArray &bytes);
    Q_SCRIPTABLE void notifierClose(int connection);
    Q_SCRIPTABLE QStringList calls();
    // The calls after the first count of the log, so that a reader that keeps the number it has
    // read gets only the new ones, at a cost that does not grow with the log. Fails for a
    // negative count; a count beyond the log gives none.
    Q_SCRIPTABLE QStringList callsSince(int count);
    Q_SCRIPTABLE void clearCalls();
    // Everything back to the state after start (AsDaemon::reset), notifier connections closed.
    Q_SCRIPTABLE void reset();
    // Answers, then ends the daemon.
    Q_SCRIPTABLE void quit();

private:
    void fail(const QString &message);

    AsDaemon &m_daemon;
    NotifierConnections m_connections;
};

#endif
