#ifndef NOTIFIERCONNECTIONS_H
#define NOTIFIERCONNECTIONS_H

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

class QLocalSocket;

// Connections that a test opens, through the control object, to a download's notifier path, to
// feed the progress listener arbitrary bytes: partial integers, several values at once, a
// second connection to the same path. Each connection is addressed by its index (1, 2, 3, ...,
// never reused until clear()). Every operation is finished when it returns: connected, written
// out to the peer, or closed.
class NotifierConnections : public QObject
{
    Q_OBJECT
public:
    explicit NotifierConnections(QObject *parent = nullptr);

    // The new connection's index, or -1 with *error set.
    int open(const QString &path, QString *error);
    bool write(int connection, const QByteArray &bytes, QString *error);
    bool close(int connection, QString *error);
    // Closes every connection; indices start at 1 again.
    void clear();

private:
    QLocalSocket *connectedSocket(int connection, QString *error) const;

    QMap<int, QLocalSocket *> m_sockets;
    int m_next = 1;
};

#endif
