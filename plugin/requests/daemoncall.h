#ifndef DAEMONCALL_H
#define DAEMONCALL_H

#include <searchtypes.h>

#include <QDBusPendingCall>
#include <QStringList>

class QDBusError;

namespace Activesync {
class AsDBusInterface;
}

// The daemon's operations as calls that do not wait: each is sent at once and its answer
// arrives through the event loop, so that a daemon that is slow or hangs holds up only the
// requests waiting for it, never the message server and the other accounts it serves. The
// proxy's own operations block until the answer is in. A call runs out after the proxy's
// timeout (the account's callTimeout) unless a longer wait is given.
namespace DaemonCall {

QDBusPendingCall sync(Activesync::AsDBusInterface *daemon, qulonglong account);
QDBusPendingCall folderSync(Activesync::AsDBusInterface *daemon, qulonglong account);
QDBusPendingCall syncSpecificFolders(Activesync::AsDBusInterface *daemon, qulonglong account,
                                     const QStringList &folders, int contentType, int options);
QDBusPendingCall downloadMessage(Activesync::AsDBusInterface *daemon, qulonglong account, qulonglong message);
QDBusPendingCall downloadAttachment(Activesync::AsDBusInterface *daemon, qulonglong account, qulonglong message,
                                    const QString &location);
QDBusPendingCall sendMail(Activesync::AsDBusInterface *daemon, qulonglong account, qulonglong message,
                          int timeoutMs = -1);
QDBusPendingCall searchMailbox(Activesync::AsDBusInterface *daemon, qulonglong account,
                               const Activesync::SearchQuery &query, const Activesync::SearchMailboxOptions &options);
QDBusPendingCall isRequestAlive(Activesync::AsDBusInterface *daemon, int request);

// The limit of one call: the proxy's timeout (the account's callTimeout), or D-Bus's own when
// none is set.
int callLimit(const Activesync::AsDBusInterface *daemon);
// Whether a call that failed with `error` after `elapsedMs` ran out of its limit. QtDBus reports
// a run-out as NoReply, but so it reports a daemon that left the bus without answering; only the
// time tells the two apart. QtDBus's timer may fire a little early.
bool ranOut(const QDBusError &error, qint64 elapsedMs, int limitMs);

// Calls whose answer nobody reads: sent, not awaited.
void abortRequest(Activesync::AsDBusInterface *daemon, int request, int code);
void stopSync(Activesync::AsDBusInterface *daemon, qulonglong account, int code);

}

#endif
