/*
 * Gives a message service its default answers and turns its error reports into the text a client
 * sees. Both updateStatus() overloads end in one statusChanged signal: the int form words a socket
 * error and hands it on as ErrSystemError, and the ErrorCode form passes an error through
 * errorText(), which draws on the standardTexts table. The defaults describe a service with
 * neither source nor sink, so a subclass that has one overrides the query together with its
 * accessor. No state is kept between calls.
 */
#include "qmailmessageservice.h"

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include "qmailstore_p.h"
#endif

#include <QCoreApplication>

namespace {

// Descriptions of the common QAbstractSocket::SocketError values. The numbers are Qt's; this
// library does not link QtNetwork just for them.
QString socketErrorText(int code)
{
    // A code outside 0 to 10, negative ones included, falls to the default and is shown by number:
    // 13 gives "Socket error 13".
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

// Holds the untranslated literal; QT_TRANSLATE_NOOP just marks it for extraction. Translation
// waits until appendStandardText() runs, because this table is built before a translator can be
// installed.
struct StandardText
{
    QMailServiceAction::Status::ErrorCode code;
    const char *text;
};

// QMF's table of standard texts. A code that is listed, even with an empty text, is never
// written as a bare number; the Qt 5 generation lists neither ErrInternalServer nor
// ErrInternalStateReset, the current line lists both and its two new codes.
const StandardText standardTexts[] = {
    {QMailServiceAction::Status::ErrNotImplemented, QT_TRANSLATE_NOOP("QMailServiceAction", "This function is not currently supported.")},
    {QMailServiceAction::Status::ErrFrameworkFault, QT_TRANSLATE_NOOP("QMailServiceAction", "Framework error occurred.")},
    {QMailServiceAction::Status::ErrSystemError, ""},
    {QMailServiceAction::Status::ErrUnknownResponse, ""},
    {QMailServiceAction::Status::ErrLoginFailed, QT_TRANSLATE_NOOP("QMailServiceAction", "Login failed - check user name and password.")},
    {QMailServiceAction::Status::ErrCancel, QT_TRANSLATE_NOOP("QMailServiceAction", "Operation cancelled.")},
    {QMailServiceAction::Status::ErrFileSystemFull, QT_TRANSLATE_NOOP("QMailServiceAction", "Mail check failed.")},
    {QMailServiceAction::Status::ErrNonexistentMessage, QT_TRANSLATE_NOOP("QMailServiceAction", "Message deleted from server.")},
    {QMailServiceAction::Status::ErrEnqueueFailed, QT_TRANSLATE_NOOP("QMailServiceAction", "Unable to queue message for transmission.")},
    {QMailServiceAction::Status::ErrNoConnection, QT_TRANSLATE_NOOP("QMailServiceAction", "Cannot determine the connection to transmit message on.")},
    {QMailServiceAction::Status::ErrConnectionInUse, QT_TRANSLATE_NOOP("QMailServiceAction", "Outgoing connection already in use by another operation.")},
    {QMailServiceAction::Status::ErrConnectionNotReady, QT_TRANSLATE_NOOP("QMailServiceAction", "Outgoing connection is not ready to transmit message.")},
    {QMailServiceAction::Status::ErrConfiguration, QT_TRANSLATE_NOOP("QMailServiceAction", "Unable to use account due to invalid configuration.")},
    {QMailServiceAction::Status::ErrInvalidAddress, QT_TRANSLATE_NOOP("QMailServiceAction", "Message origin or recipient addresses are not correctly formatted.")},
    {QMailServiceAction::Status::ErrInvalidData, QT_TRANSLATE_NOOP("QMailServiceAction", "Configured service unable to handle supplied data.")},
    {QMailServiceAction::Status::ErrTimeout, QT_TRANSLATE_NOOP("QMailServiceAction", "Configured service failed to perform action within a reasonable period of time.")},
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    {QMailServiceAction::Status::ErrInternalServer, QT_TRANSLATE_NOOP("QMailServiceAction", "Internal server error.")},
    {QMailServiceAction::Status::ErrInternalStateReset, QT_TRANSLATE_NOOP("QMailServiceAction", "Internal state was reset.")},
    {QMailServiceAction::Status::ErrNoSslSupport, QT_TRANSLATE_NOOP("QMailServiceAction", "SSL is not supported.")},
    {QMailServiceAction::Status::ErrUntrustedCertificates, QT_TRANSLATE_NOOP("QMailServiceAction", "Untrusted certificate.")},
#endif
};

// The table's text joins the service's own words; an empty table text adds nothing. False for a
// code the table does not list.
bool appendStandardText(QString *message, QMailServiceAction::Status::ErrorCode code)
{
    // The first matching entry wins, so a second entry for the same code would have no effect.
    for (const StandardText &entry : standardTexts) {
        if (entry.code != code)
            continue;
        // The context must equal the one in the table's QT_TRANSLATE_NOOP marks, or the
        // translation is not found and the English text appears.
        const QString standard = QCoreApplication::translate("QMailServiceAction", entry.text);
        // Still true: the code is listed, which keeps errorText() from adding its number.
        if (standard.isEmpty())
            return true;
        // With ErrCancel, an empty message becomes "Operation cancelled.", while "Stopped" becomes
        // "Stopped", a line feed and "[Operation cancelled.]".
        if (message->isEmpty())
            *message = standard;
        else
            message->append(QLatin1String("\n[")).append(standard).append(QLatin1Char(']'));
        return true;
    }
    return false;
}

// What a client sees of an error, as QMF composes it: the table's text, then what a few codes
// add of their own, and a code that neither knows by its number.
QString errorText(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    typedef QMailServiceAction::Status Status;

    QString message = text;
    // Must run before the switch, so that the additions below go around the service's words and
    // the bracketed standard text together, not between them.
    const bool listed = appendStandardText(&message, code);
    bool decorated = true;
    switch (code) {
    case Status::ErrFileSystemFull:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // The blank separates this from the table's text: with no text from the service, the
        // result starts "Mail check failed. Storage for messages is full."
        message.append(QLatin1Char(' '))
            .append(QCoreApplication::translate("QMailServiceAction",
                                                "Storage for messages is full. Some new messages could not be retrieved."));
#else
        // The Qt 5 generation adds what its storage last said of a failed write, empty when it
        // had nothing to say; the blank comes regardless.
        message.append(QLatin1Char(' ')).append(qmfStorageErrorMessage());
#endif
        break;
    case Status::ErrEnqueueFailed:
        // Goes on a line of its own; the table lists this code, so there is already text before
        // the line feed.
        message.append(QLatin1Char('\n'))
            .append(QCoreApplication::translate("QMailServiceAction", "Unable to send; message moved to Drafts folder"));
        break;
    case Status::ErrUnknownResponse:
        // Placed in front, so the service's text reads as the response itself: "BAD" becomes
        // "Unexpected response from server: BAD".
        message.prepend(QCoreApplication::translate("QMailServiceAction", "Unexpected response from server: "));
        break;
    default:
        decorated = false;
        break;
    }
    // Either a table entry or an addition from the switch is enough to keep the number out. A new
    // code that gets neither still reaches the client in a recognisable form.
    if (!listed && !decorated) {
        // The line feed is needed just to separate existing text: for a code of value 42, "Lost"
        // becomes "Lost", a line feed and "<Error 42>", and an empty text becomes "<Error 42>"
        // alone.
        if (!message.isEmpty())
            message.append(QLatin1Char('\n'));
        message.append(QLatin1Char('<'))
            .append(QCoreApplication::translate("QMailServiceAction", "Error %1").arg(int(code)))
            .append(QLatin1Char('>'));
    }
    return message;
}

} // namespace

// Starts without a QObject parent, so no parent deletes it; its creator has to arrange for that.
QMailMessageService::QMailMessageService()
    : QObject(nullptr)
{
}

QMailMessageService::~QMailMessageService() = default;

bool QMailMessageService::hasSource() const
{
    return false;
}

// There is no object to return a reference to, so the call ends the process. qFatal() does not
// return, which is why no return statement follows.
QMailMessageSource &QMailMessageService::source() const
{
    qFatal("QMailMessageService::source() called on a service without a source");
}

bool QMailMessageService::hasSink() const
{
    return false;
}

// Ends the process as source() does; ask hasSink() first.
QMailMessageSink &QMailMessageService::sink() const
{
    qFatal("QMailMessageService::sink() called on a service without a sink");
}

bool QMailMessageService::requiresReregistration() const
{
    return false;
}

// A subclass that can run several actions at once overrides this, and should then pass action
// numbers to updateStatus() so that its reports can be told apart.
bool QMailMessageService::usesConcurrentActions() const
{
    return false;
}

// The action number is dropped, so a service with concurrent actions must override this form to
// cancel just one. A subclass that declares only the two-argument form hides this one from calls
// made through its own type; calls through the base class still arrive here.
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
    // ErrNoError has to bypass errorText(): it is in neither the table nor the switch, so a
    // success would be given an error number.
    const QString reported = code == QMailServiceAction::Status::ErrNoError ? text : errorText(code, text);
    const QMailServiceAction::Status status(code, reported, accountId, folderId, messageId);
    // One signal form is emitted, not both, so a receiver connected to just one of them misses the
    // reports sent through the other. Action 0 means that no number was given.
    if (action)
        emit statusChanged(status, action);
    else
        emit statusChanged(status);
}

// Overload resolution picks this form for a plain int or a socket error enumerator; an ErrorCode
// matches the other one exactly.
void QMailMessageService::updateStatus(int code, const QString &text, const QMailAccountId &accountId,
                                       const QMailFolderId &folderId, const QMailMessageId &messageId,
                                       quint64 action)
{
    const QString description = socketErrorText(code);
    const QString message = text.isEmpty() ? description : text + QLatin1String(": ") + description;
    // The ErrorCode argument selects the other overload, so this does not recurse. Code 5 with the
    // text "Sending" arrives there as "Sending: Operation timed out", and because ErrSystemError
    // is listed, no number is added.
    updateStatus(QMailServiceAction::Status::ErrSystemError, message, accountId, folderId, messageId, action);
}
