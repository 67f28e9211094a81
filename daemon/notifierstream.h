#ifndef NOTIFIERSTREAM_H
#define NOTIFIERSTREAM_H

#include <QLocalSocket>
#include <QObject>
#include <QTimer>

// The progress stream of one simulated attachment download: connects to the download's
// notifier path, writes the percentages 0, 25, 50, 75 and 100 as 32-bit integers in host byte
// order, spread evenly over the download's duration, and closes the connection. A path on which
// nobody listens does not stop the download: it then simply lasts its duration.
class NotifierStream : public QObject
{
    Q_OBJECT
public:
    NotifierStream(const QString &path, int durationMs, QObject *parent = nullptr);

    void start();
    // Drops the connection at once; finished() is not emitted any more.
    void stop();

Q_SIGNALS:
    // The stream is over: written and closed, or the duration passed without a connection.
    void finished();

private:
    void onConnected();
    void onErrorOccurred(QLocalSocket::LocalSocketError error);
    void writeNext();
    void finish();

    QLocalSocket m_socket;
    QTimer m_timer;
    const QString m_path;
    const int m_durationMs;
    qint32 m_next = 0;
    bool m_connected = false;
    bool m_done = false;
};

#endif
