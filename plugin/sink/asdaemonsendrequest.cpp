#include "asdaemonsendrequest.h"

#include "requesthost.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <zelqmfcompat.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QDBusError>
#include <QSet>
#include <QTimerEvent>

#include <asdbusinterface.h>

#include <limits>

namespace {

// Every message that a send request of this process holds, whichever account: QMF may pass
// a message to a transmission again while its earlier send is still out.
QSet<QMailMessageId> &messagesInFlight()
{
    static QSet<QMailMessageId> messages;
    return messages;
}

// How many call limits a send waits for its answer in all.
constexpr int graceLimits = 10;

} // namespace

AsDaemonSendRequest::AsDaemonSendRequest(RequestHost &service, const QMailAccountId &account, const Call &call,
                                         const QMailMessageId &messageId, QObject *parent)
    : AsDaemonRequest(service, account, call, parent)
    , messageId(messageId)
    , cancelled(false)
{
    // From the start, not from its call: a request that the scheduler holds back has the
    // message all the same, and a transmission meanwhile must not send it a second time.
    messagesInFlight().insert(messageId);
}

AsDaemonSendRequest::~AsDaemonSendRequest()
{
    messagesInFlight().remove(messageId);
}

int AsDaemonSendRequest::graceMs(int callTimeoutMs)
{
    return callTimeoutMs > std::numeric_limits<int>::max() / graceLimits ? std::numeric_limits<int>::max()
                                                                           : callTimeoutMs * graceLimits;
}

bool AsDaemonSendRequest::isInFlight(const QMailMessageId &id)
{
    return messagesInFlight().contains(id);
}

QMailMessageIdList AsDaemonSendRequest::inFlight()
{
    return messagesInFlight().values();
}

void AsDaemonSendRequest::execute()
{
    executed = true;
    const int callTimeout = service.daemonInterface()->timeout();
    if (callTimeout > 0)
        limit.start(callTimeout, this);
    AsDaemonRequest::execute();
}

void AsDaemonSendRequest::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != limit.timerId()) {
        AsDaemonRequest::timerEvent(event);
        return;
    }
    limit.stop();
    onCallLimit();
}

void AsDaemonSendRequest::onCallLimit()
{
    if (!isPending())
        return;
    // As honest as any failed call: the message was not reported sent and stays in the
    // Outbox. But the daemon may still take it, so it is not free for another send yet.
    qMailLog(Messaging) << "Request has returned an error" << "no answer within the call limit, message" << messageId
                        << "is held until its answer or the grace has passed";
    if (reportUnsent(timedOutCode()))
        emit requestCompleted(timedOutCode(), this, false);
    ranOut = true;
    cancelled = true;
}

void AsDaemonSendRequest::onAccepted()
{
    limit.stop();
    qMailLog(Messaging) << "Message " << messageId << " is accepted and stays in the Outbox until its outcome is known";
}

void AsDaemonSendRequest::onCallFailed(const QDBusError &error)
{
    limit.stop();
    if (ranOut) {
        // Reported when the limit passed; now the message is free again.
        qMailLog(Messaging) << "no answer for message" << messageId << "within the grace, it may be sent again";
        finish();
        return;
    }
    if (error.isValid()) {
        qMailLog(Messaging) << "Request has returned an error" << error.name();
    }
    // The daemon never took the message, so it stays in the outbox; QMF hears of the failure
    // as of one that the daemon reports. A cancelled request reports nothing.
    if (reportUnsent())
        emit requestCompleted(Activesync::ResultRefused, this, false);
    finish();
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
            // without this it would be neither in the Outbox nor Sent, or left as a copy that
            // the next Sent synchronisation brings in a second time.
            recordSent(messageIds());
            qMailLog(Messaging) << "Message " << messageId << " is sent, and recorded so without QMF";
            finish();
            return;
        }
        // Out of the Outbox now that it is sent, whatever becomes of the rest of the
        // transmission; QMF marks the message sent when it hears this.
        setOutbox(false);
        emit messagesTransmitted(messageIds());
    } else {
        qMailLog(Messaging) << "Message is not transmitted, error " << code;
        // Still in the outbox, cancelled or not, so that a later transmission sends it again.
        setOutbox(true);
        qMailLog(Messaging) << "Message " << messageId << " is NOT sent and stays in the Outbox";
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
    if (unattended)
        return;
    if (!executed) {
        // Never sent: no completion will come, and the message, still in the Outbox, waits for
        // the next transmission.
        finish();
        return;
    }
    // The daemon is not asked to abort and the scheduler is not told: the request keeps
    // listening for its completion and then ends without a report.
    cancelled = true;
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
    // Whether the daemon forgot the request or cannot be asked, the message was not reported
    // sent: it is back in the Outbox and counts as failed, never as a success; a liveness
    // question that ran out stays a run-out.
    qMailLog(Messaging) << "request" << requestId << "is dead at the daemon, message" << messageId << "is not sent";
    const int failure = code == timedOutCode() ? code : Activesync::ResultRefused;
    setOutbox(true);
    reportUnsent(failure);
    finish();
    return failure;
}

bool AsDaemonSendRequest::reportUnsent(int code)
{
    if (cancelled) {
        qMailLog(Messaging) << "Request has been canceled, return";
        return false;
    }
    const QMailServiceAction::Status::ErrorCode mapped = statusErrorCode(code);
    emit messagesFailedTransmission(messageIds(), mapped);
    qMailLog(Messaging) << " Update status: " << int(mapped);
    service.updateStatus(mapped, QString(), account, QMailFolderId(), messageId, 0);
    return true;
}

void AsDaemonSendRequest::setUnattended()
{
    unattended = true;
    cancelled = true;
}

void AsDaemonSendRequest::recordSent(const QMailMessageIdList &ids)
{
    // What QMF's message server records after a transmission it has heard of...
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey key = QMailMessageKey::id(ids, QMailDataComparator::Includes);
    store->updateMessagesMetaData(key, QMailMessage::Sent, true);
    store->updateMessagesMetaData(key, QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly, false);
    // ...and what its flagging request at the source then does: the daemon keeps the server's
    // copy, which the Sent folder's synchronisation brings in.
    const QMailMessageKey flagged = key & ~QMailMessageKey::status(QMailMessage::TransmitFromExternal)
                                    & ~QMailMessageKey::status(QMailMessage::HasUnresolvedReferences);
    store->removeMessages(flagged, QMailStore::NoRemovalRecord);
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
