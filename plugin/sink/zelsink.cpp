#include "zelsink.h"

#include "asdaemonoperationrequest.h"
#include "asdaemonsendrequest.h"
#include "daemoncall.h"
#include "requesthost.h"
#include "requestscheduler.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <asdbusnames.h>
#include <qmailaccount.h>
#include <qmailfolder.h>
#include <zelqmfcompat.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QDBusConnection>
#include <QTimer>
#include <QTimerEvent>

#include <memory>

namespace {

const QString dontSendField = QStringLiteral("dontSend");

// Built on first use, not at load time: QMF's status bits get their values at run time. Shared
// by the sinks of all accounts.
const QMailMessageKey &outboxKey()
{
    static const QMailMessageKey key =
        QMailMessageKey::status(QMailMessage::Outbox, QMailDataComparator::Includes)
        & ~QMailMessageKey::status(QMailMessage::Trash, QMailDataComparator::Includes);
    return key;
}

// How often unattended sends are asked after: a call limit, but no more often than a second.
int unattendedCheckMs(int callTimeoutMs)
{
    return callTimeoutMs > 1000 ? callTimeoutMs : 1000;
}

} // namespace

ZelSink::ZelSink(QMailMessageService *service, RequestHost &host)
    : QMailMessageSink(service)
    , service(service)
    , host(host)
{
    // Only the daemon may announce synchronisations: with any sender accepted, another program
    // on the bus could fake one and have the outbox sent.
    QDBusConnection::sessionBus().connect(QLatin1String(Activesync::DaemonServiceName),
                                          QLatin1String(Activesync::DaemonObjectPath),
                                          QLatin1String(Activesync::DaemonInterfaceName), QStringLiteral("syncStarted"),
                                          this, SLOT(onSync(qulonglong)));
}

bool ZelSink::transmitMessages(const QMailMessageIdList &ids)
{
    qMailLog(Messaging) << "ZelSink::transmitMessages: got a request to send " << ids.count() << " message(s)";

    if (ids.isEmpty()) {
        qMailLog(Messaging) << "Nothing to transmit";
        emit messagesTransmitted(QMailMessageIdList());
        emit service->actionCompleted(true);
        return true;
    }

    RequestScheduler *scheduler = host.scheduler();
    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const QMailAccountId accountId = host.accountId();
    const qulonglong account = accountId.toULongLong();

    const int grace = AsDaemonSendRequest::graceMs(daemon->timeout());
    // One request, and one daemon call, per message; each reports its own message.
    int sent = 0;
    for (const QMailMessageId &id : ids) {
        if (AsDaemonSendRequest::isInFlight(id)) {
            // Its earlier send is still out and will record its outcome; sending it again
            // would send it twice.
            qMailLog(Messaging) << "Message " << id << " is being sent already, not sent again";
            continue;
        }
        ++sent;
        AsDaemonSendRequest *request = newSendRequest(id, grace);
        // By function pointer: two string-based connects cost more per message than all the
        // rest of the request's set-up.
        connect(request, &AsDaemonSendRequest::messagesTransmitted, this,
                qOverload<const QMailMessageIdList &>(&QMailMessageSink::messagesTransmitted));
        connect(request, &AsDaemonSendRequest::messagesFailedTransmission, this,
                qOverload<const QMailMessageIdList &, QMailServiceAction::Status::ErrorCode>(
                    &QMailMessageSink::messagesFailedTransmission));
        // Executed at once: the daemon's sendMail is sent inside this loop.
        const int res = scheduler->addRequest(request);
        qMailLog(Messaging) << "res=" << res << "for Account" << accountId;
    }
    if (sent == 0) {
        // Every message is in flight already: nothing for this transmission to wait for.
        qMailLog(Messaging) << "Nothing to transmit";
        QTimer::singleShot(0, this, [this] { emit service->actionCompleted(true); });
        return true;
    }

    const QMailAccount accountData(accountId);
    const QMailFolder sentFolder(accountData.standardFolder(QMailFolder::SentFolder));
    if (sentFolder.status() & QMailFolder::Favourite) {
        const QStringList folders{QString::number(sentFolder.id().toULongLong(), 10)};
        // The daemon announces this synchronisation too; that announcement must not start an
        // automatic transmission of its own, which would send a message that has just failed
        // straight away again, and again with each of these synchronisations. Counted as its
        // call goes out, since the daemon may announce it before it answers (one held back and
        // never run announces nothing), and no longer once it has ended: a daemon that does not
        // announce it must not have the next genuine announcement swallowed.
        auto self = std::make_shared<AsDaemonRequest *>(nullptr);
        auto *request = new AsDaemonOperationRequest(
            host, accountId,
            [this, self, daemon, account, folders] {
                if (*self && !unannouncedOwnSyncs.contains(*self))
                    unannouncedOwnSyncs.append(*self);
                return DaemonCall::syncSpecificFolders(daemon, account, folders, Activesync::AsDBusInterface::Email, 0);
            },
            this);
        *self = request;
        connect(request, &AsDaemonRequest::requestCompleted, this,
                [this](int, AsDaemonRequest *ended, bool) { unannouncedOwnSyncs.removeOne(ended); });
        // By the captured pointer: what destroyed() passes is no longer an AsDaemonRequest.
        connect(request, &QObject::destroyed, this, [this, request] { unannouncedOwnSyncs.removeOne(request); });
        // Held back until the send requests of the first queue have all reported.
        scheduler->addSecondQueueRequest(request);
    }
    return true;
}

void ZelSink::onSync(qulonglong account)
{
    if (account != host.accountId().toULongLong())
        return;

    qMailLog(Messaging) << "Synchronize signal received for the account " << account;
    if (!unannouncedOwnSyncs.isEmpty()) {
        qMailLog(Messaging) << "Skipping it because it is our own signal";
        unannouncedOwnSyncs.removeFirst();
        return;
    }

    const QMailMessageKey &outbox = outboxKey();
    const QMailAccountId accountId(account);
    if (!accountId.isValid())
        return;

    // Messages whose send is still out (in a transmission of QMF's, or an earlier one of these)
    // are not sent again.
    const QMailMessageIdList inFlight = AsDaemonSendRequest::inFlight();
    const QMailMessageKey notInFlight = inFlight.isEmpty()
        ? QMailMessageKey()
        : QMailMessageKey::id(inFlight, QMailDataComparator::Excludes);
    const QMailMessageKey waiting =
        (outbox & QMailMessageKey::parentAccountId(accountId, QMailDataComparator::Equal) & notInFlight)
        & (QMailMessageKey::customField(dontSendField, QMailDataComparator::Absent)
           | QMailMessageKey::customField(dontSendField, QStringLiteral("true"), QMailDataComparator::NotEqual));
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(waiting);
    if (ids.isEmpty())
        return;

    qMailLog(Messaging) << "Sending " << ids.size() << " message(s)";
    transmitUnattended(ids);
}

AsDaemonSendRequest *ZelSink::newSendRequest(const QMailMessageId &id, int grace)
{
    qMailLog(Messaging) << "Sending message " << id;
    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = host.accountId().toULongLong();
    const qulonglong message = id.toULongLong();
    return new AsDaemonSendRequest(
        host, host.accountId(),
        [daemon, account, message, grace] { return DaemonCall::sendMail(daemon, account, message, grace); }, id, this);
}

void ZelSink::transmitUnattended(const QMailMessageIdList &ids)
{
    RequestScheduler *scheduler = host.scheduler();
    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const int grace = AsDaemonSendRequest::graceMs(daemon->timeout());
    for (const QMailMessageId &id : ids) {
        AsDaemonSendRequest *request = newSendRequest(id, grace);
        request->setUnattended();
        // The daemon synchronises the account already: no Sent-folder synchronisation follows.
        scheduler->addUnattendedRequest(request);
    }
    if (!unattendedCheck.isActive())
        unattendedCheck.start(unattendedCheckMs(daemon->timeout()), this);
}

void ZelSink::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != unattendedCheck.timerId()) {
        QMailMessageSink::timerEvent(event);
        return;
    }
    if (!host.scheduler()->checkUnattended(host.daemonInterface()))
        unattendedCheck.stop();
}
