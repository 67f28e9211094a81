/*
 * Runs one download on a single timer that serves two paths. Once connected, the timer paces the
 * writes and the socket's disconnection ends the stream; if connecting fails, the timer fires once
 * after the full duration. Both paths end in finish, where m_done ensures that finished() is
 * emitted at most once.
 */
#include "notifierstream.h"

namespace {
constexpr qint32 Step = 25;
constexpr qint32 Complete = 100;
// Four intervals separate the five values: 100 / 25 = 4.
constexpr int Intervals = Complete / Step;
}

NotifierStream::NotifierStream(const QString &path, int durationMs, QObject *parent)
    : QObject(parent)
    , m_socket(this)
    , m_timer(this)
    , m_path(path)
    , m_durationMs(durationMs)
{
    connect(&m_socket, &QLocalSocket::connected, this, &NotifierStream::onConnected);
    connect(&m_socket, &QLocalSocket::errorOccurred, this, &NotifierStream::onErrorOccurred);
}

void NotifierStream::start()
{
    m_socket.connectToServer(m_path, QIODevice::WriteOnly);
}

void NotifierStream::stop()
{
    // Set before the abort, which can emit disconnected() immediately; finish then returns without
    // emitting.
    m_done = true;
    m_timer.stop();
    m_socket.abort();
}

void NotifierStream::onConnected()
{
    m_connected = true;
    connect(&m_socket, &QLocalSocket::disconnected, this, &NotifierStream::finish);
    connect(&m_timer, &QTimer::timeout, this, &NotifierStream::writeNext);
    writeNext();
    // The first value has just gone out, so a duration of 1000 ms puts the rest at about 250, 500,
    // 750 and 1000 ms.
    m_timer.start(m_durationMs / Intervals);
}

void NotifierStream::onErrorOccurred(QLocalSocket::LocalSocketError)
{
    if (m_connected || m_done)
        return; // a connection lost midway ends through disconnected()
    // Nobody listens: the download goes on without progress reports.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NotifierStream::finish);
    m_timer.start(m_durationMs);
}

void NotifierStream::writeNext()
{
    const qint32 value = m_next;
    m_socket.write(reinterpret_cast<const char *>(&value), sizeof value);
    if (value < Complete) {
        m_next += Step;
        return;
    }
    m_timer.stop();
    // Leaves once the written bytes are out; disconnected() then ends the stream.
    m_socket.disconnectFromServer();
}

void NotifierStream::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_timer.stop();
    emit finished();
}
