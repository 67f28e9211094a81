#include "zelsink.h"

#include "asdaemonoperationrequest.h"
#include "asdaemonsendrequest.h"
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

} // namespace

ZelSink::ZelSink(QMailMessageService *service, RequestHost &host)
    : QMailMessageSink(service)
    , service(service)
    , host(host)
    , transmitAction(nullptr)
    , ownSyncCount(0)
{
    transmitAction = new QMailTransmitAction(this);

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

    // One request, and one daemon call, per message; each reports its own message.
    for (const QMailMessageId &id : ids) {
        qMailLog(Messaging) << "Sending message " << id;
        const qulonglong message = id.toULongLong();
        auto *request = new AsDaemonSendRequest(
            host, accountId,
            [daemon, account, message] { return daemon->sendMail(account, message, QDBus::Block); }, id, this);
        // By function pointer: two string-based connects cost more per message than all the
        // rest of the request's set-up.
        connect(request, &AsDaemonSendRequest::messagesTransmitted, this,
                qOverload<const QMailMessageIdList &>(&QMailMessageSink::messagesTransmitted));
        connect(request, &AsDaemonSendRequest::messagesFailedTransmission, this,
                qOverload<const QMailMessageIdList &, QMailServiceAction::Status::ErrorCode>(
                    &QMailMessageSink::messagesFailedTransmission));
        // Executed at once: the daemon's sendMail is called inside this loop.
        const int res = scheduler->addRequest(request);
        qMailLog(Messaging) << "res=" << res << "for Account" << accountId;
    }

    const QMailAccount accountData(accountId);
    const QMailFolder sentFolder(accountData.standardFolder(QMailFolder::SentFolder));
    if (sentFolder.status() & QMailFolder::Favourite) {
        const QStringList folders{QString::number(sentFolder.id().toULongLong(), 10)};
        auto *request = new AsDaemonOperationRequest(
            host, accountId,
            [this, daemon, account, folders] {
                const QDBusReply<int> reply = daemon->syncSpecificFolders(
                    account, folders, Activesync::AsDBusInterface::Email, 0, QDBus::Block);
                // The daemon announces this synchronisation too; that announcement must not
                // start an automatic transmission of its own. Counted once the daemon has
                // taken it: one that never runs (a cancelled transmission) announces nothing,
                // and counting it would swallow the next genuine announcement.
                if (reply.isValid() && reply.value() != Activesync::ResultRefused)
                    ++ownSyncCount;
                return reply;
            },
            this);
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
    if (ownSyncCount > 0) {
        qMailLog(Messaging) << "Skipping it because it is our own signal";
        --ownSyncCount;
        return;
    }

    const QMailMessageKey &outbox = outboxKey();
    // A transmission that QMF is still running covers the outbox already.
    if (transmitAction->activity() == QMailServiceAction::InProgress) {
        qMailLog(Messaging) << "Transmit in progress, skipping";
        return;
    }

    const QMailAccountId accountId(account);
    if (!accountId.isValid())
        return;

    const QMailMessageKey waiting =
        (outbox & QMailMessageKey::parentAccountId(accountId, QMailDataComparator::Equal))
        & (QMailMessageKey::customField(dontSendField, QMailDataComparator::Absent)
           | QMailMessageKey::customField(dontSendField, QStringLiteral("true"), QMailDataComparator::NotEqual));
    const int count = QMailStore::instance()->countMessages(waiting);
    if (count == 0)
        return;

    qMailLog(Messaging) << "Sending " << count << " message(s)";
    // QMF picks the messages itself and hands them to transmitMessages of this sink.
    transmitAction->transmitMessages(accountId);
}
