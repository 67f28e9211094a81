#include "zelprogresslistener.h"

#include "requesthost.h"

#include <zelqmfcompat.h>

#include <QDebug>
#include <QFile>
#include <QIODevice>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace {

// One progress value on the wire.
constexpr int valueSize = int(sizeof(qint32));
// How many values one read takes at most.
constexpr int readValues = 4096;
// The values are percentages.
constexpr int progressTotal = 100;

// Whether listening on the path may go ahead. QLocalServer, listening with access options,
// binds beside the path and renames the socket into place, so it would take the path even from
// a server that still answers there; a server binding the path itself, on the other hand, fails
// on a socket file left behind by a process that died, which would then keep every later
// download of the same part from reporting progress. So: nothing at the path lets the listen go
// ahead; a socket file that refuses connections is stale and is removed first, whichever way the
// server binds; a server that answers, or a file that is no socket, leaves the path taken.
bool makeRoomFor(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return true; // nothing there, or nothing to be seen: listen() decides
    if (!S_ISSOCK(info.st_mode))
        return false;

    // A local connect is decided at once: connected, refused or not found, never pending
    // unless a live server's backlog is full.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.state() != QLocalSocket::UnconnectedState) {
        probe.abort();
        return false;
    }
    switch (probe.error()) {
    case QLocalSocket::ConnectionRefusedError:
        qMailLog(Messaging) << "removing stale socket file at path" << path;
        return QLocalServer::removeServer(path);
    case QLocalSocket::ServerNotFoundError:
        return true; // gone in the meantime
    default:
        return false;
    }
}

} // namespace

ZelProgressListener::ZelProgressListener(RequestHost *service, const QString &path, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_path(path)
    , m_server(new QLocalServer(this))
    , m_socket(nullptr)
{
    // By function pointer, as every connection made per download: strings cost time there.
    connect(m_server, &QLocalServer::newConnection, this, &ZelProgressListener::onNewConnection);
    // The daemon runs as the same user; nobody else may feed the message server progress.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!makeRoomFor(m_path) || !m_server->listen(m_path)) {
        // Such a listener never hears from the daemon; the download's completion finishes it.
        qWarning() << "server is already listening path" << m_path;
        delete m_server;
        m_server = nullptr;
    }
}

QString ZelProgressListener::path() const
{
    return m_path;
}

void ZelProgressListener::onNewConnection()
{
    QLocalSocket *connection = m_server ? m_server->nextPendingConnection() : nullptr;
    if (!connection) {
        qWarning() << "no pending socket on path" << m_path;
        return;
    }
    if (m_socket) {
        qWarning() << "already connected to path" << m_path;
        connection->close();
        return;
    }

    qMailLog(Messaging) << "received incoming connection to path" << m_path;
    m_socket = connection;
    // One download has one writer: no further connections are taken on the path.
    m_server->close();
    connect(m_socket, &QLocalSocket::readyRead, this, &ZelProgressListener::onReadyRead);
    connect(m_socket, &QLocalSocket::disconnected, this, &ZelProgressListener::onDisconnected);
    // The daemon may have written before the connection was taken.
    onReadyRead();
}

void ZelProgressListener::onReadyRead()
{
    if (!m_socket)
        return;

    qMailLog(Messaging) << m_socket->bytesAvailable() << "bytes available to read from path" << m_path;

    bool readError = false;
    const qint32 progress = readBatch(*m_socket, &readError);
    if (readError) {
        qCritical() << "error reading" << valueSize << "bytes from" << m_path;
        onDisconnected();
        return;
    }

    qMailLog(Messaging) << "progress" << progress << "on path" << m_path;
    if (progress < 0)
        return;
    // A percentage above 100 is garbage on the stream (or a daemon out of step with it); passed
    // on, it would show QMF a progress beyond its total.
    if (!isPercentage(progress)) {
        qWarning() << "ignoring progress" << progress << "out of range on path" << m_path;
        return;
    }

    // From now on the daemon's own values are shown, not the service's timer-driven estimate.
    m_service->allowProgressCounter(false);
    m_service->setProgress(progress, progressTotal);
}

qint32 ZelProgressListener::readBatch(QIODevice &device, bool *readError)
{
    // Only the newest whole value of a batch matters; a partial value stays on the device until
    // its remaining bytes arrive. Only what is available is read, so this never blocks.
    // Whole values are taken a buffer at a time rather than one read per value: a read costs
    // more than the value it brings, and a fast writer would otherwise outrun the listener.
    *readError = false;
    qint32 progress = -1;
    qint32 values[readValues];
    while (device.bytesAvailable() >= valueSize) {
        const qint64 wanted = qMin<qint64>(device.bytesAvailable() / valueSize, readValues) * valueSize;
        if (device.read(reinterpret_cast<char *>(values), wanted) != wanted) {
            *readError = true;
            return -1;
        }
        progress = values[wanted / valueSize - 1];
    }
    return progress;
}

bool ZelProgressListener::isPercentage(qint32 value)
{
    return value >= 0 && value <= progressTotal;
}

void ZelProgressListener::onDisconnected()
{
    qMailLog(Messaging) << "disconnected from path" << m_path;
    // Closing may raise disconnected() once more, which runs this again; the source takes
    // repeated finished() signals in its stride.
    if (m_socket)
        m_socket->close();
    emit finished(m_path);
}
