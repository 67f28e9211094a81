#include "qmailmessageservice.h"

#include <QCoreApplication>

namespace {

// Descriptions of the common QAbstractSocket::SocketError values. The numbers are Qt's; this
// library does not link QtNetwork just for them.
QString socketErrorText(int code)
{
    switch (code) {
    case 0:
        return QCoreApplication::translate("QMailMessageService", "Connection refused");
    case 1:
        return QCoreApplication::translate("QMailMessageService", "Remote host closed the connection");
    case 2:
        return QCoreApplication::translate("QMailMessageService", "Host not found");
    case 3:
        return QCoreApplication::translate("QMailMessageService", "Permission denied");
    case 4:
        return QCoreApplication::translate("QMailMessageService", "Insufficient resources");
    case 5:
        return QCoreApplication::translate("QMailMessageService", "Operation timed out");
    case 6:
        return QCoreApplication::translate("QMailMessageService", "Datagram too large");
    case 7:
        return QCoreApplication::translate("QMailMessageService", "Network error");
    case 8:
        return QCoreApplication::translate("QMailMessageService", "Address in use");
    case 9:
        return QCoreApplication::translate("QMailMessageService", "Address not available");
    case 10:
        return QCoreApplication::translate("QMailMessageService", "Unsupported operation");
    default:
        return QCoreApplication::translate("QMailMessageService", "Socket error %1").arg(code);
    }
}

} // namespace

QMailMessageService::QMailMessageService()
    : QObject(nullptr)
{
}

QMailMessageService::~QMailMessageService() = default;

bool QMailMessageService::hasSource() const
{
    return false;
}

QMailMessageSource &QMailMessageService::source() const
{
    qFatal("QMailMessageService::source() called on a service without a source");
}

bool QMailMessageService::hasSink() const
{
    return false;
}

QMailMessageSink &QMailMessageService::sink() const
{
    qFatal("QMailMessageService::sink() called on a service without a sink");
}

bool QMailMessageService::requiresReregistration() const
{
    return false;
}

bool QMailMessageService::usesConcurrentActions() const
{
    return false;
}

bool QMailMessageService::cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text,
                                          quint64 action)
{
    Q_UNUSED(action)
    return cancelOperation(code, text);
}

void QMailMessageService::updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text,
                                       const QMailAccountId &accountId, const QMailFolderId &folderId,
                                       const QMailMessageId &messageId, quint64 action)
{
    const QMailServiceAction::Status status(code, text, accountId, folderId, messageId);
    if (action)
        emit statusChanged(status, action);
    else
        emit statusChanged(status);
}

void QMailMessageService::updateStatus(int code, const QString &text, const QMailAccountId &accountId,
                                       const QMailFolderId &folderId, const QMailMessageId &messageId,
                                       quint64 action)
{
    const QString description = socketErrorText(code);
    const QString message = text.isEmpty() ? description : text + QLatin1String(": ") + description;
    updateStatus(QMailServiceAction::Status::ErrSystemError, message, accountId, folderId, messageId, action);
}
