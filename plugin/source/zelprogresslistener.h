#ifndef ZELPROGRESSLISTENER_H
#define ZELPROGRESSLISTENER_H

#include <QObject>
#include <QString>

class QIODevice;
class QLocalServer;
class QLocalSocket;
class RequestHost;

// Follows one part download: the daemon connects to the download's notifier path and writes
// percentages to it, each a 32-bit signed integer in host byte order with no framing. The
// listener reports the last whole value of every batch to the service and announces with
// finished(path) that it is done. A child of the source, which deletes it once it has finished.
//
// The server listens from construction on, so the listener must exist before the daemon is
// asked to download. Only the same user may connect.
class ZelProgressListener : public QObject
{
    Q_OBJECT

public:
    ZelProgressListener(RequestHost *service, const QString &path, QObject *parent);

    // The notifier path, under which the source keeps the listener.
    QString path() const;

    // Reads every whole value available on the device and returns the last one, or -1 when
    // there was none; a partial value stays on the device. *readError is set when the device
    // delivered fewer bytes than it said it had. Never blocks.
    static qint32 readBatch(QIODevice &device, bool *readError);
    // Whether a value read from the stream is a percentage worth reporting.
    static bool isPercentage(qint32 value);

signals:
    void finished(QString path);

public slots:
    void onNewConnection();
    void onReadyRead();
    // Runs when the daemon closes its end, after a read error and when the download request
    // completes, so possibly more than once; every run emits finished(path).
    void onDisconnected();

private:
    RequestHost *m_service;
    QString m_path;
    // Null after a failed listen. The accepted socket is the server's child, never deleted here.
    QLocalServer *m_server;
    QLocalSocket *m_socket;
};

#endif
