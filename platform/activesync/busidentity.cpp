#include "busidentity.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <QVariant>
#include <QtDebug>

namespace Activesync {

namespace {

// Long enough that two buses of one user never meet, short enough for socket addresses.
constexpr int IdentityLength = 16;

QString askBusId(const QDBusConnection &connection)
{
    if (!connection.isConnected())
        return QString();
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    const QDBusMessage reply = connection.call(call, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1
        || reply.arguments().constFirst().userType() != QMetaType::QString)
        return QString();
    return reply.arguments().constFirst().toString();
}

QString tagOf(const QString &busId)
{
    // Hashed rather than used as it is: what the bus daemon answers is not ours to trust as a
    // file name, and a hash has a fixed length whatever it answers.
    const QByteArray digest = QCryptographicHash::hash(busId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(IdentityLength));
}

QString fallbackTag(const QDBusConnection &connection)
{
    // Without a bus there is no daemon to meet either; paths and keys must still be well-formed.
    qWarning("Activesync: cannot ask the bus for its identifier (%s); using a fixed tag",
             qPrintable(connection.lastError().message()));
    return tagOf(QStringLiteral("no-bus"));
}

}

QString busIdentity(const QDBusConnection &connection)
{
    const QString busId = askBusId(connection);
    return busId.isEmpty() ? fallbackTag(connection) : tagOf(busId);
}

QString sessionBusIdentity()
{
    static QMutex mutex;
    static QString cached;
    QMutexLocker locker(&mutex);
    if (!cached.isEmpty())
        return cached;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QString busId = askBusId(bus);
    // Only an answer is kept: a bus that comes up later must still be told apart.
    if (busId.isEmpty())
        return fallbackTag(bus);
    cached = tagOf(busId);
    return cached;
}

}
