#include "asdaemonsendrequest.h"

#include "requesthost.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <zelqmfcompat.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QTimer>

AsDaemonSendRequest::AsDaemonSendRequest(RequestHost &service, const QMailAccountId &account, const Call &call,
                                         const QMailMessageId &messageId, QObject *parent)
    : AsDaemonRequest(service, account, call, parent)
    , messageId(messageId)
    , cancelled(false)
{
}

int AsDaemonSendRequest::execute()
{
    const QDBusReply<int> reply = call();
    const bool dbusError = reply.error().isValid();
    if (dbusError) {
        qMailLog(Messaging) << "Request has returned an error" << reply.error().name();
    }

    if (dbusError || reply.value() == Activesync::ResultRefused) {
        // Reported on the next pass of the event loop, once the sink has handed every message
        // of the transmission to the scheduler: reported from here, a refused first message
        // would empty the first queue and end QMF's action while the later messages are still
        // being sent. Until then no daemon completion is taken for this request's.
        disconnectFromDaemon();
        QTimer::singleShot(0, this, [this] { reportRefusal(); });
        return Activesync::ResultRefused;
    }

    setRequestId(reply.value());
    // Cleared as soon as the daemon has the message, before it reports the outcome, so the
    // message is not offered for sending a second time meanwhile.
    setOutbox(false);
    qMailLog(Messaging) << "Message " << messageId << " is sent and Outbox flag is cleared";
    return requestId;
}

void AsDaemonSendRequest::onRequestCompleted(int code, qulonglong accountId, int request)
{
    // The router calls this only with the identifier the request is listed under. Identifiers
    // are the daemon's and unique across accounts, so the account is not compared either.
    qMailLog(Messaging) << "requestCompleted received for Account " << accountId << ".Request " << request;

    if (code == Activesync::ResultOk) {
        qMailLog(Messaging) << "Emitting 'messagesTransmitted' signal for id " << messageId;
        if (cancelled) {
            qMailLog(Messaging) << "Request has been canceled, return";
            // Nobody hears messagesTransmitted any more, so nobody would mark the message sent:
            // without this it would be neither in the Outbox nor Sent.
            recordSent();
            finish();
            return;
        }
        // The Outbox bit stays cleared: QMF marks the message sent when it hears this.
        emit messagesTransmitted(messageIds());
    } else {
        qMailLog(Messaging) << "Message is not transmitted, error " << code;
        // Back into the outbox, cancelled or not, so that a later transmission sends it again.
        setOutbox(true);
        qMailLog(Messaging) << "Message " << messageId << " is NOT sent and Outbox flag is restored";
        if (cancelled) {
            qMailLog(Messaging) << "Request has been canceled, return";
            finish();
            return;
        }
        emit messagesFailedTransmission(messageIds(), statusErrorCode(code));
    }

    const QMailServiceAction::Status::ErrorCode mapped = statusErrorCode(code);
    qMailLog(Messaging) << " Update status: " << int(mapped);
    service.updateStatus(mapped, QString(), account, QMailFolderId(), messageId, 0);
    emit requestCompleted(code, this, false);
    finish();
}

void AsDaemonSendRequest::onCancelled(QMailServiceAction::Status::ErrorCode code)
{
    qMailLog(Messaging) << "Operation SEND request to cancel is received with code" << int(code);
    // The daemon is not asked to abort and the scheduler is not told: the request keeps
    // listening for its completion and then ends without a report.
    cancelled = true;
}

void AsDaemonSendRequest::reportRefusal()
{
    // The daemon never took the message, so it stays in the outbox; QMF hears of the failure
    // now, as of one that the daemon reports, rather than when the liveness check would have
    // passed the request as a success. A cancelled request reports nothing.
    if (reportUnsent())
        emit requestCompleted(Activesync::ResultRefused, this, false);
    finish();
}

void AsDaemonSendRequest::onDaemonLost()
{
    qMailLog(Messaging) << "daemon gone, message" << messageId << "is not sent";
    setOutbox(true);
    if (reportUnsent())
        emit requestCompleted(Activesync::ResultRefused, this, false);
    finish();
}

int AsDaemonSendRequest::onFoundDead(int code)
{
    Q_UNUSED(code);
    // Whether the daemon forgot the request or cannot be asked, the message was not reported
    // sent: it is back in the Outbox and counts as failed, never as a success.
    qMailLog(Messaging) << "request" << requestId << "is dead at the daemon, message" << messageId << "is not sent";
    setOutbox(true);
    reportUnsent();
    finish();
    return Activesync::ResultRefused;
}

bool AsDaemonSendRequest::reportUnsent()
{
    if (cancelled) {
        qMailLog(Messaging) << "Request has been canceled, return";
        return false;
    }
    const QMailServiceAction::Status::ErrorCode mapped = statusErrorCode(Activesync::ResultRefused);
    emit messagesFailedTransmission(messageIds(), mapped);
    qMailLog(Messaging) << " Update status: " << int(mapped);
    service.updateStatus(mapped, QString(), account, QMailFolderId(), messageId, 0);
    return true;
}

void AsDaemonSendRequest::recordSent()
{
    // What QMF's message server records after a transmission it has heard of.
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey key = QMailMessageKey::id(messageIds(), QMailDataComparator::Includes);
    store->updateMessagesMetaData(key, QMailMessage::Sent, true);
    store->updateMessagesMetaData(key, QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly, false);
    qMailLog(Messaging) << "Message " << messageId << " is sent after its operation was cancelled";
}

void AsDaemonSendRequest::setOutbox(bool set)
{
    QMailStore::instance()->updateMessagesMetaData(QMailMessageKey::id(messageIds(), QMailDataComparator::Includes),
                                                   QMailMessage::Outbox, set);
}

QMailMessageIdList AsDaemonSendRequest::messageIds() const
{
    return QMailMessageIdList() << messageId;
}
