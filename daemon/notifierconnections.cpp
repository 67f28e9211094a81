/*
 * Keeps outgoing local sockets in a map by index and turns Qt's asynchronous socket calls into
 * blocking ones by waiting after each. Failures are returned with a message in *error, which is
 * left alone on success. A socket whose peer has gone stays in the map until close or clear
 * removes it.
 */
#include "notifierconnections.h"

#include <QLocalSocket>

namespace {
// Local sockets connect and drain at once unless something is badly wrong; this only bounds
// how long a broken peer can hold the daemon.
constexpr int WaitMs = 5000;
}

NotifierConnections::NotifierConnections(QObject *parent)
    : QObject(parent)
{
}

int NotifierConnections::open(const QString &path, QString *error)
{
    // Parented to this object, so connections still open at destruction are deleted with it.
    auto *socket = new QLocalSocket(this);
    socket->connectToServer(path, QIODevice::WriteOnly);
    if (!socket->waitForConnected(WaitMs)) {
        *error = QStringLiteral("cannot connect to %1: %2").arg(path, socket->errorString());
        // The socket is not in the map yet and no index has been used: after a failed first
        // attempt, the next success still gets 1.
        delete socket;
        return -1;
    }
    const int connection = m_next++;
    m_sockets.insert(connection, socket);
    return connection;
}

bool NotifierConnections::write(int connection, const QByteArray &bytes, QString *error)
{
    QLocalSocket *socket = connectedSocket(connection, error);
    if (!socket)
        return false;
    if (socket->write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write to connection %1: %2").arg(connection).arg(socket->errorString());
        return false;
    }
    // write only guarantees buffering, so this drains the buffer. WaitMs limits each wait for
    // progress, not the whole loop.
    while (socket->bytesToWrite() > 0) {
        if (!socket->waitForBytesWritten(WaitMs)) {
            *error = QStringLiteral("cannot write to connection %1: %2").arg(connection).arg(socket->errorString());
            return false;
        }
    }
    return true;
}

bool NotifierConnections::close(int connection, QString *error)
{
    QLocalSocket *socket = m_sockets.value(connection);
    if (!socket) {
        *error = QStringLiteral("no open connection %1").arg(connection);
        return false;
    }
    m_sockets.remove(connection);
    socket->disconnectFromServer();
    // The disconnection may already be complete when nothing was pending, and waiting on an
    // unconnected socket would only produce a warning.
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->waitForDisconnected(WaitMs);
    socket->deleteLater();
    return true;
}

void NotifierConnections::clear()
{
    for (QLocalSocket *socket : qAsConst(m_sockets)) {
        socket->abort();
        socket->deleteLater();
    }
    m_sockets.clear();
    m_next = 1;
}

QLocalSocket *NotifierConnections::connectedSocket(int connection, QString *error) const
{
    QLocalSocket *socket = m_sockets.value(connection);
    if (!socket) {
        *error = QStringLiteral("no open connection %1").arg(connection);
        return nullptr;
    }
    // A connection that the peer has closed refuses writes, yet close still accepts its index.
    if (socket->state() != QLocalSocket::ConnectedState) {
        *error = QStringLiteral("connection %1 was closed by the peer").arg(connection);
        return nullptr;
    }
    return socket;
}
