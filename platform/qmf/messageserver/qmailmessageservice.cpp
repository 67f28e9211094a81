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

// QMF's standard text for an error code; null for the codes that have none (in the Qt 5
// generation ErrInternalServer and ErrInternalStateReset among them; the current line has texts
// for those and for its two new codes).
QString standardErrorText(QMailServiceAction::Status::ErrorCode code)
{
    typedef QMailServiceAction::Status Status;

    const char *text = nullptr;
    switch (code) {
    case Status::ErrNotImplemented:
        text = "This function is not currently supported.";
        break;
    case Status::ErrFrameworkFault:
        text = "Framework error occurred.";
        break;
    case Status::ErrSystemError:
        text = "System error occurred.";
        break;
    case Status::ErrUnknownResponse:
        text = "Unknown response from the server.";
        break;
    case Status::ErrLoginFailed:
        text = "Login failed.";
        break;
    case Status::ErrCancel:
        text = "Operation cancelled.";
        break;
    case Status::ErrFileSystemFull:
        text = "File system is full.";
        break;
    case Status::ErrNonexistentMessage:
        text = "Message does not exist.";
        break;
    case Status::ErrEnqueueFailed:
        text = "Unable to queue the messages.";
        break;
    case Status::ErrNoConnection:
        text = "No connection to the server.";
        break;
    case Status::ErrConnectionInUse:
        text = "Connection is already in use.";
        break;
    case Status::ErrConnectionNotReady:
        text = "Connection is not ready.";
        break;
    case Status::ErrConfiguration:
        text = "Unable to use account due to invalid configuration.";
        break;
    case Status::ErrInvalidAddress:
        text = "Invalid address.";
        break;
    case Status::ErrInvalidData:
        text = "Invalid data.";
        break;
    case Status::ErrTimeout:
        text = "Operation timed out.";
        break;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    case Status::ErrInternalServer:
        text = "Internal server error.";
        break;
    case Status::ErrInternalStateReset:
        text = "Internal state was reset.";
        break;
    case Status::ErrNoSslSupport:
        text = "SSL is not supported.";
        break;
    case Status::ErrUntrustedCertificates:
        text = "Untrusted certificate.";
        break;
#endif
    default:
        break;
    }
    return text ? QCoreApplication::translate("QMailMessageService", text) : QString();
}

// What a client sees of an error: never a status without words, and the service's own words
// followed by QMF's.
QString errorText(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    QString standard = standardErrorText(code);
    if (standard.isNull())
        standard = QStringLiteral("<Error %1>").arg(int(code));
    if (text.isEmpty())
        return standard;
    return text + QLatin1String("\n[") + standard + QLatin1Char(']');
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
    const QString reported = code == QMailServiceAction::Status::ErrNoError ? text : errorText(code, text);
    const QMailServiceAction::Status status(code, reported, accountId, folderId, messageId);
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
