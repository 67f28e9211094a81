/*
 * Builds the daemon's method calls as D-Bus messages and sends them without waiting. The request
 * functions pass a method name and typed arguments to one local helper, which takes address,
 * connection and default timeout from the proxy and returns the pending call. callLimit() and
 * ranOut() serve afterwards, to tell a failed call that used up its time from one that failed
 * early. No state is kept between calls.
 */
#include "daemoncall.h"

#include <asdbusinterface.h>

#include <QDBusError>
#include <QDBusMessage>

namespace {

// What QtDBus waits when a proxy has no timeout of its own.
constexpr int dbusDefaultLimitMs = 25000;

// The method name and argument types are checked only by the receiver, so a mismatch compiles and
// shows up as an error in the pending answer.
QDBusPendingCall call(Activesync::AsDBusInterface *daemon, const char *method, const QList<QVariant> &arguments,
                      int timeoutMs = -1)
{
    QDBusMessage message = QDBusMessage::createMethodCall(daemon->service(), daemon->path(), daemon->interface(),
                                                          QLatin1String(method));
    message.setArguments(arguments);
    // Zero or a negative timeoutMs falls back to the proxy's timeout; if that is -1 too, QtDBus
    // applies its own default.
    return daemon->connection().asyncCall(message, timeoutMs > 0 ? timeoutMs : daemon->timeout());
}

} // namespace

namespace DaemonCall {

QDBusPendingCall sync(Activesync::AsDBusInterface *daemon, qulonglong account)
{
    // The variant's type decides the D-Bus signature: qulonglong goes out as an unsigned 64-bit
    // value, and another integer type would change the signature.
    return call(daemon, "sync", {QVariant::fromValue(account)});
}

QDBusPendingCall folderSync(Activesync::AsDBusInterface *daemon, qulonglong account)
{
    return call(daemon, "folderSync", {QVariant::fromValue(account)});
}

QDBusPendingCall syncSpecificFolders(Activesync::AsDBusInterface *daemon, qulonglong account,
                                     const QStringList &folders, int contentType, int options)
{
    return call(daemon, "syncSpecificFolders",
                {QVariant::fromValue(account), QVariant::fromValue(folders), QVariant::fromValue(contentType),
                 QVariant::fromValue(options)});
}

QDBusPendingCall downloadMessage(Activesync::AsDBusInterface *daemon, qulonglong account, qulonglong message)
{
    return call(daemon, "downloadMessage", {QVariant::fromValue(account), QVariant::fromValue(message)});
}

QDBusPendingCall downloadAttachment(Activesync::AsDBusInterface *daemon, qulonglong account, qulonglong message,
                                    const QString &location)
{
    return call(daemon, "downloadAttachment",
                {QVariant::fromValue(account), QVariant::fromValue(message), QVariant::fromValue(location)});
}

// A positive timeoutMs holds for this call alone; callLimit() still answers with the proxy's
// limit.
QDBusPendingCall sendMail(Activesync::AsDBusInterface *daemon, qulonglong account, qulonglong message, int timeoutMs)
{
    return call(daemon, "sendMail", {QVariant::fromValue(account), QVariant::fromValue(message)}, timeoutMs);
}

QDBusPendingCall searchMailbox(Activesync::AsDBusInterface *daemon, qulonglong account,
                               const Activesync::SearchQuery &query, const Activesync::SearchMailboxOptions &options)
{
    return call(daemon, "searchMailbox",
                {QVariant::fromValue(account), QVariant::fromValue(query), QVariant::fromValue(options)});
}

QDBusPendingCall isRequestAlive(Activesync::AsDBusInterface *daemon, int request)
{
    return call(daemon, "isRequestAlive", {QVariant::fromValue(request)});
}

int callLimit(const Activesync::AsDBusInterface *daemon)
{
    const int limit = daemon->timeout();
    return limit > 0 ? limit : dbusDefaultLimitMs;
}

bool ranOut(const QDBusError &error, qint64 elapsedMs, int limitMs)
{
    if (error.type() != QDBusError::NoReply && error.type() != QDBusError::Timeout)
        return false;
    // A tenth of the limit is allowed for early firing: with 25000 ms, a NoReply after 22500 ms
    // counts as run out, one after 3000 ms does not.
    return elapsedMs >= qint64(limitMs) - limitMs / 10;
}

void abortRequest(Activesync::AsDBusInterface *daemon, int request, int code)
{
    daemon->abortRequest(request, code, QDBus::NoBlock);
}

// Keyed by account, so it needs no request identifier, unlike abortRequest().
void stopSync(Activesync::AsDBusInterface *daemon, qulonglong account, int code)
{
    daemon->stopSync(account, code, QDBus::NoBlock);
}

}
