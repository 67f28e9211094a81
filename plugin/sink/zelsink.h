#ifndef ZELSINK_H
#define ZELSINK_H

#include <qmailmessageservice.h>

#include <QBasicTimer>

class AsDaemonRequest;
class AsDaemonSendRequest;
class RequestHost;

// The account's message sink. Each message QMF hands over becomes one send request in the
// scheduler's first queue; a Sent folder marked as a favourite is synchronised once behind
// them. The end of the action reaches QMF through the scheduler, the outcome of each message
// through the sink's inherited signals, which the send requests emit.
//
// When the daemon starts a synchronisation of the account that the sink did not ask for, and
// the outbox holds messages not excluded by "dontSend", the sink sends them itself, with no QMF
// action: inside QMF's message server a transmit action of its own would take the server
// process's one place, and may share an id with the server's own requests. Each such send
// records its outcome in the store as QMF would after a transmission.
class ZelSink : public QMailMessageSink
{
    Q_OBJECT

public:
    // `service` is the account's service, which owns the sink and the scheduler; `host` is what
    // the sink needs of it.
    ZelSink(QMailMessageService *service, RequestHost &host);

    // The form with an action number stays QMF's; only the list form is overridden.
    using QMailMessageSink::transmitMessages;

public slots:
    bool transmitMessages(const QMailMessageIdList &ids) override;

private slots:
    void onSync(qulonglong account);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // One send request for the message, a child of the sink, not yet scheduled.
    AsDaemonSendRequest *newSendRequest(const QMailMessageId &id, int grace);
    // Sends the messages with no QMF action waiting; see above.
    void transmitUnattended(const QMailMessageIdList &ids);

    QMailMessageService *service;
    RequestHost &host;
    // The sink's own Sent-folder synchronisations that the daemon has taken and that are still
    // running unannounced, oldest first: each coming "syncStarted" of the account is taken for
    // the oldest of them, whatever synchronisation it announces.
    QList<AsDaemonRequest *> unannouncedOwnSyncs;
    // While unattended sends are out: asks the daemon after them now and then, since no action's
    // waiting does, so that one the daemon forgot frees its message.
    QBasicTimer unattendedCheck;
};

#endif
