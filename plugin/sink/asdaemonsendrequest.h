#ifndef ASDAEMONSENDREQUEST_H
#define ASDAEMONSENDREQUEST_H

#include "asdaemonrequest.h"

#include <asdaemoncodes.h>

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QBasicTimer>

// Sends one outgoing message: the sink makes one per message, with a bound sendMail call, and
// the scheduler runs it in its first queue. The message stays in the Outbox until its outcome
// is known, so that a message server that stops meanwhile finds it there again; while the
// request is out it counts as in flight, and no transmission of this process sends it a second
// time. The request reports the outcome of its message, which the sink relays as its own
// signals. Unlike the other requests it does not abort the daemon's work on cancellation: a
// message that the daemon has accepted is not withdrawn, the request only stops reporting.
//
// A sendMail that the daemon does not answer within the call limit is reported failed, as any
// failed call, but the request goes on waiting for the answer for a longer while (the send's
// grace): a daemon that took the message late is still heard, its outcome recorded, and the
// message is not sent again meanwhile. Only once the grace has passed without any answer is
// the message free for the next transmission.
class AsDaemonSendRequest : public AsDaemonRequest
{
    Q_OBJECT

public:
    AsDaemonSendRequest(RequestHost &service, const QMailAccountId &account, const Call &call,
                        const QMailMessageId &messageId, QObject *parent);
    ~AsDaemonSendRequest() override;

    void execute() override;

    // How long a send waits for the daemon's answer in all, given the call limit.
    static int graceMs(int callTimeoutMs);
    // Whether a send request of this process holds the message now.
    static bool isInFlight(const QMailMessageId &id);
    static QMailMessageIdList inFlight();
    // A send that no QMF action waits for (the automatic transmission): it reports nothing and
    // records its outcome in the store itself, as a cancelled send does, and a cancellation of
    // the account's running action leaves it alone.
    void setUnattended();
    // What a successful send ends in, whether or not QMF's message server heard of it: marked
    // sent and out of the Outbox, and (as the server's flagging at this plugin's source then
    // does) out of the store, unless it was sent from its server copy or lacks parts.
    static void recordSent(const QMailMessageIdList &ids);

signals:
    void messagesTransmitted(const QMailMessageIdList &ids);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);

public slots:
    void onRequestCompleted(int code, qulonglong accountId, int request) override;
    void onCancelled(QMailServiceAction::Status::ErrorCode code) override;

public:
    // The daemon took the message but its outcome will never come (the daemon went away, or
    // no longer knows the request): the message stays in the Outbox and, unless the operation
    // was cancelled, is reported failed.
    void onDaemonLost() override;
    int onFoundDead(int code) override;

protected:
    void timerEvent(QTimerEvent *event) override;
    void onAccepted() override;
    void onCallFailed(const QDBusError &error) override;

private:
    void onCallLimit();
    // Reports the message failed with the code of a failed call (by default a refusal); false
    // when cancelled, in which case nothing is reported.
    bool reportUnsent(int code = Activesync::ResultRefused);
    void setOutbox(bool set);
    QMailMessageIdList messageIds() const;

    QMailMessageId messageId;
    bool cancelled;
    // The call limit passed before the answer: the failure is reported, the request listens on.
    bool ranOut = false;
    // Its sendMail has gone out; until then (while the scheduler holds it back) nothing of the
    // message has reached the daemon.
    bool executed = false;
    bool unattended = false;
    // A basic timer rather than a QTimer: a transmission creates one request per message, and
    // a timer object with its connection would be created and deleted with each.
    QBasicTimer limit;
};

#endif
