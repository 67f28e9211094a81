/*
 * Turns QMF requests for one account into synchronisation requests for the daemon, and shows the
 * daemon's own synchronisations to QMF. synchronize and exportUpdates both end in retrieveAll,
 * which queues a request with the service's scheduler; a successful end comes back through
 * handleSyncRequestCompleted and sets lastSyncTime, from which retrieveAll recognises a duplicate.
 * The daemon's syncStarted signal starts the FAKE action when no request of the scheduler accounts
 * for it, and syncCompleted ends that action. Whether it is in progress is the state that links
 * the two signal handlers.
 */
#include "zelsource.h"

#include "asdaemonoperationrequest.h"
#include "requestscheduler.h"
#include "statuserrorcode.h"
#include "zelservice.h"

#include <asdbusinterface.h>
#include <asdbusnames.h>
#include <qmaillog.h>
#include <qmailserviceaction.h>
#include <syncinfo.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QTimer>

namespace {

// A full synchronisation requested within this time after the last successful one is
// answered without asking the daemon again.
constexpr qint64 doubletWindowMs = 4999;
// The emulated answer comes after a delay, so retrieveAll has returned true before the action
// completes.
constexpr int doubletReplyDelayMs = 100;
constexpr qint32 syncStateSynchronising = 2;

} // namespace

ZelSource::ZelSource(ZelService *service)
    : QMailMessageSource(service)
    , service(service)
    , lastSyncTime(0)
    , lastSearchRequestId(-1)
    , fakeAction(new QMailProtocolAction(this))
    , clock(&QDateTime::currentMSecsSinceEpoch)
{
    // A source created while the daemon already synchronises its account follows that
    // synchronisation as soon as the event loop runs.
    SyncInfoNode node{};
    // The result of fill needs no check: the node starts zeroed, and a failed fill leaves it so,
    // which does not equal the synchronising state.
    SyncInfoShmReader::instance()->fill(node, service->accountId().toULongLong());
    if (node.syncState == syncStateSynchronising)
        QTimer::singleShot(0, this, SLOT(onSyncStarted()));

    // Only the daemon may announce synchronisations: with any sender accepted, another program
    // on the bus could fake one.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
                QLatin1String(Activesync::DaemonInterfaceName), QStringLiteral("syncStarted"),
                this, SLOT(onSyncStarted(qulonglong)));
    bus.connect(QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
                QLatin1String(Activesync::DaemonInterfaceName), QStringLiteral("syncCompleted"),
                this, SLOT(onSyncCompleted(qulonglong)));

    connect(service->daemonInterface(),
            SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)),
            this, SLOT(onSearchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));
}

// The FAKE action and every request are children and go with the source.
ZelSource::~ZelSource() = default;

void ZelSource::setClock(const Clock &newClock)
{
    // Must be callable: retrieveAll and handleSyncRequestCompleted call it without a check, and an
    // empty std::function throws.
    clock = newClock;
}

qulonglong ZelSource::accountNumber() const
{
    return service->accountId().toULongLong();
}

bool ZelSource::retrieveAll(const QMailAccountId &accountId)
{
    qMailLog(Messaging) << "Retrieving all" << "for AccountId=" << accountId.toULongLong() << "...";

    // With a last success at 20000, a request at 24999 (difference 4999) is still a duplicate and
    // one at 25000 goes to the daemon. The initial 0 lies so far back for the system clock that
    // the first request always goes out.
    const qint64 now = clock();
    qMailLog(Messaging) << "Now" << now << "last sync completed at" << lastSyncTime << "diff =" << now - lastSyncTime;

    // A clock that went back (lastSyncTime in the future) never suppresses a request.
    if (lastSyncTime <= now && now - lastSyncTime <= doubletWindowMs) {
        qMailLog(Messaging) << "doublet sync request, ignoring (emulating)";
        QTimer::singleShot(doubletReplyDelayMs, service, SLOT(completeAction()));
        return true;
    }

    Activesync::AsDBusInterface *daemon = service->daemonInterface();
    const qulonglong account = accountId.toULongLong();
    // The operation runs after this method may have returned, so the lambda holds copies of the
    // interface pointer and the account number, not references to locals.
    auto *request = new AsDaemonOperationRequest(
        *service, accountId, [daemon, account] { return daemon->sync(account, QDBus::Block); }, this);
    connect(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)),
            this, SLOT(handleSyncRequestCompleted(int,AsDaemonRequest*,bool)));
    const int result = service->scheduler()->addRequest(request);
    qMailLog(Messaging) << "result = " << result << "for AccountId=" << account;
    return true;
}

void ZelSource::handleSyncRequestCompleted(int code, AsDaemonRequest *request, bool cancelled)
{
    Q_UNUSED(request);
    // Only a synchronisation that ended without error opens the duplicate window.
    if (cancelled || statusErrorCode(code) != 0)
        return;
    // The window counts from the end of the synchronisation, not from its request, so a long one
    // does not use it up.
    lastSyncTime = clock();
    qMailLog(Messaging) << "Sync completed at" << lastSyncTime;
}

bool ZelSource::synchronize(const QMailAccountId &accountId)
{
    const QString text = QStringLiteral("syncronizing");
    qMailLog(Messaging) << text;
    emit updateStatus(text);
    retrieveAll(accountId);
    return true;
}

bool ZelSource::exportUpdates(const QMailAccountId &accountId)
{
    const QString text = QStringLiteral("exporting updates");
    qMailLog(Messaging) << text;
    emit updateStatus(text);
    // This is the same full synchronisation as synchronize asks for, and it shares the duplicate
    // window: an export right after a successful synchronisation is answered without the daemon.
    retrieveAll(accountId);
    return true;
}

bool ZelSource::retrieveMessageRange(const QMailMessageId &messageId, uint minimum)
{
    Q_UNUSED(messageId);
    Q_UNUSED(minimum);
    qMailLog(Messaging) << "retrieveMessageRange";
    return false;
}

bool ZelSource::retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum)
{
    Q_UNUSED(partLocation);
    Q_UNUSED(minimum);
    return false;
}

bool ZelSource::prepareMessages(const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &ids)
{
    Q_UNUSED(ids);
    // Completion is posted to the event loop, so the caller sees the return value before
    // actionCompleted arrives.
    QTimer::singleShot(0, this, SLOT(completeAction()));
    return true;
}

bool ZelSource::protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data)
{
    Q_UNUSED(request);
    Q_UNUSED(data);
    qMailLog(Messaging) << "Protocol request received for the account " << accountId;
    if (accountId != service->accountId())
        return false;

    emit updateStatus(QStringLiteral("protocol request received"));
    // Whatever set the waiting flag completes the action (for the FAKE action, the daemon's
    // "syncCompleted").
    if (service->isWorking())
        return true;
    QTimer::singleShot(0, this, SLOT(completeAction()));
    return true;
}

void ZelSource::completeAction()
{
    qMailLog(Messaging) << "ZelSource::Action completed";
    emit actionCompleted(true);
}

bool ZelSource::isExternalSyncWorking()
{
    // The action's own activity is the record of a daemon-started synchronisation; no second flag
    // has to be kept in step with it.
    return fakeAction->activity() == QMailServiceAction::InProgress;
}

bool ZelSource::cancelExternalSync()
{
    // Stopping a daemon-started synchronisation is the service's cancellation; this slot only
    // tells whether there was one to stop.
    return isExternalSyncWorking();
}

void ZelSource::onSyncStarted()
{
    const qulonglong account = accountNumber();
    // 0 is the number of an invalid account; no synchronisation can belong to it.
    if (account == 0)
        return;
    onSyncStarted(account);
}

void ZelSource::onSyncStarted(qulonglong account)
{
    if (account != accountNumber())
        return;
    // The synchronisation belongs to an action that is already running.
    if (service->scheduler()->checkRequests(service->daemonInterface()))
        return;
    // A repeated syncStarted while the FAKE action runs must not start it a second time.
    if (isExternalSyncWorking())
        return;

    qMailLog(Messaging) << "Got sync request, but have no action for it. Creating FAKE action";
    fakeAction->protocolRequest(QMailAccountId(account), QString(), QVariant());
    service->startWaiting();
}

void ZelSource::onSyncCompleted(qulonglong account)
{
    if (account != accountNumber())
        return;
    qMailLog(Messaging) << "Synchronize COMPLETED signal received for the account " << account;
    // When the synchronisation belonged to a scheduled request, no FAKE action is in progress;
    // completing here would report an action that this source did not start.
    if (!isExternalSyncWorking())
        return;

    qMailLog(Messaging) << "FAKE action is completed";
    service->stopWaiting(200);
    completeAction();
}

void ZelSource::onSearchMailboxCompleted(int aStatus, qulonglong aAccountId,
                                         const Activesync::SearchMailboxResult &aResult, int aRequestId)
{
    Q_UNUSED(aResult);
    if (aAccountId != accountNumber())
        return;
    qMailLog(Messaging) << "Search in mailbox COMPLETED signal received for the account" << aAccountId << "status"
                        << aStatus << "request-id" << aRequestId << ", last search request-id is"
                        << lastSearchRequestId;
    if (aRequestId == lastSearchRequestId)
        lastSearchRequestId = -1;
}

