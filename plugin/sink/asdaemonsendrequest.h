#ifndef ASDAEMONSENDREQUEST_H
#define ASDAEMONSENDREQUEST_H

#include "asdaemonrequest.h"

#include <qmailid.h>
#include <qmailserviceaction.h>

// Sends one outgoing message: the sink makes one per message, with a bound sendMail call, and
// the scheduler runs it in its first queue. The request keeps the message's Outbox bit in step
// with the daemon (cleared once the daemon has accepted the message, set again if it reports a
// failure) and reports the outcome of its message, which the sink relays as its own signals.
// Unlike the other requests it does not abort the daemon's work on cancellation: a message
// that the daemon has accepted is not withdrawn, the request only stops reporting.
class AsDaemonSendRequest : public AsDaemonRequest
{
    Q_OBJECT

public:
    AsDaemonSendRequest(RequestHost &service, const QMailAccountId &account, const Call &call,
                        const QMailMessageId &messageId, QObject *parent);

    // The daemon's identifier for the send, or -1 when the daemon did not accept it; a refused
    // send then fails its message on the next pass of the event loop.
    int execute() override;

signals:
    void messagesTransmitted(const QMailMessageIdList &ids);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);

public slots:
    void onRequestCompleted(int code, qulonglong accountId, int request) override;
    void onCancelled(QMailServiceAction::Status::ErrorCode code) override;

public:
    // The daemon took the message but its outcome will never come (the daemon went away, or
    // no longer knows the request): the message goes back into the Outbox and, unless the
    // operation was cancelled, is reported failed.
    void onDaemonLost() override;
    int onFoundDead(int code) override;

private:
    void reportRefusal();
    // Reports the message failed with the code of a failed call; false when cancelled, in which
    // case nothing is reported.
    bool reportUnsent();
    void recordSent();
    void setOutbox(bool set);
    QMailMessageIdList messageIds() const;

    QMailMessageId messageId;
    bool cancelled;
};

#endif
