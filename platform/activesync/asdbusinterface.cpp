#include "asdbusinterface.h"

#include <QDBusMessage>

namespace Activesync {

AsDBusInterface::AsDBusInterface(const QDBusConnection &connection, QObject *parent)
    : QDBusAbstractInterface(QLatin1String(DaemonServiceName), QLatin1String(DaemonObjectPath),
                             staticInterfaceName(), connection, parent)
{
    // Before any connect to searchMailboxCompleted: QtDBus can relay a signal only when it
    // knows the D-Bus form of every argument type.
    registerTypes();
}

AsDBusInterface::~AsDBusInterface() = default;

const char *AsDBusInterface::staticInterfaceName()
{
    return DaemonInterfaceName;
}

QDBusReply<int> AsDBusInterface::sync(qulonglong account, QDBus::CallMode mode)
{
    return callInt(mode, "sync", {QVariant::fromValue(account)});
}

QDBusReply<int> AsDBusInterface::folderSync(qulonglong account, QDBus::CallMode mode)
{
    return callInt(mode, "folderSync", {QVariant::fromValue(account)});
}

QDBusReply<int> AsDBusInterface::syncSpecificFolders(qulonglong account,
                                                     const QStringList &folders, int contentType,
                                                     int options, QDBus::CallMode mode)
{
    return callInt(mode, "syncSpecificFolders",
                   {QVariant::fromValue(account), QVariant::fromValue(folders),
                    QVariant::fromValue(contentType), QVariant::fromValue(options)});
}

QDBusReply<int> AsDBusInterface::downloadMessage(qulonglong account, qulonglong message,
                                                 QDBus::CallMode mode)
{
    return callInt(mode, "downloadMessage",
                   {QVariant::fromValue(account), QVariant::fromValue(message)});
}

QDBusReply<int> AsDBusInterface::downloadAttachment(qulonglong account, qulonglong message,
                                                    const QString &location, QDBus::CallMode mode)
{
    return callInt(mode, "downloadAttachment",
                   {QVariant::fromValue(account), QVariant::fromValue(message),
                    QVariant::fromValue(location)});
}

QDBusReply<int> AsDBusInterface::sendMail(qulonglong account, qulonglong message,
                                          QDBus::CallMode mode)
{
    return callInt(mode, "sendMail", {QVariant::fromValue(account), QVariant::fromValue(message)});
}

QDBusReply<int> AsDBusInterface::searchMailbox(qulonglong account, const SearchQuery &query,
                                               const SearchMailboxOptions &options,
                                               QDBus::CallMode mode)
{
    return callInt(mode, "searchMailbox",
                   {QVariant::fromValue(account), QVariant::fromValue(query),
                    QVariant::fromValue(options)});
}

QDBusReply<int> AsDBusInterface::abortRequest(int request, int code, QDBus::CallMode mode)
{
    return callInt(mode, "abortRequest", {QVariant::fromValue(request), QVariant::fromValue(code)});
}

QDBusReply<int> AsDBusInterface::stopSync(qulonglong account, int code, QDBus::CallMode mode)
{
    return callInt(mode, "stopSync", {QVariant::fromValue(account), QVariant::fromValue(code)});
}

QDBusReply<int> AsDBusInterface::isRequestAlive(int request, QDBus::CallMode mode)
{
    return callInt(mode, "isRequestAlive", {QVariant::fromValue(request)});
}

QDBusReply<int> AsDBusInterface::callInt(QDBus::CallMode mode, const char *method,
                                         const QList<QVariant> &arguments)
{
    // QDBusReply checks the reply's signature: an error, a reply of another type or a missing
    // value all come back as a reply whose error() is valid. With QDBus::NoBlock no reply is
    // awaited and the result is such a failed reply, which callers of NoBlock do not read.
    return QDBusReply<int>(callWithArgumentList(mode, QLatin1String(method), arguments));
}

}
