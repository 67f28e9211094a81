#include "syncfollower.h"

#include "requesthost.h"
#include "requestrouter.h"
#include "requestscheduler.h"

#include <asdaemoncodes.h>
#include <asdbusnames.h>
#include <zelqmfcompat.h>
#include <syncinfo.h>

#include <QDBusConnection>
#include <QTimer>

namespace {

constexpr qint32 syncStateSynchronising = 2;

} // namespace

SyncFollower::SyncFollower(RequestHost &host, QObject *parent)
    : QObject(parent)
    , host(host)
    , fakeAction(new QMailProtocolAction(this))
{
    // A source created while the daemon already synchronises its account follows that
    // synchronisation as soon as the event loop runs.
    SyncInfoNode node{};
    SyncInfoShmReader::instance()->fill(node, accountNumber());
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

    connect(host.requestRouter(), &RequestRouter::daemonLost, this, [this] {
        ++daemonsLost;
        end(Activesync::ResultRefused);
    });
    connect(fakeAction, &QMailServiceAction::activityChanged, this, &SyncFollower::onActivity);
}

qulonglong SyncFollower::accountNumber() const
{
    return host.accountId().toULongLong();
}

bool SyncFollower::isWorking() const
{
    return fakeAction->activity() == QMailServiceAction::InProgress;
}

void SyncFollower::onSyncStarted()
{
    const qulonglong account = accountNumber();
    if (account == 0)
        return;
    onSyncStarted(account);
}

void SyncFollower::onSyncStarted(qulonglong account)
{
    if (account != accountNumber())
        return;
    // The synchronisation belongs to an action that is already running, unless its requests
    // turn out dead; the answer comes without waiting for the daemon here.
    // A daemon that went away meanwhile runs no synchronisation any more.
    const int lostBefore = daemonsLost;
    host.scheduler()->checkRequests(host.daemonInterface(), this, [this, account, lostBefore](bool busy) {
        if (!busy && daemonsLost == lostBefore)
            follow(account);
    });
}

void SyncFollower::follow(qulonglong account)
{
    if (isWorking())
        return;

    // Asked for and not running yet: the message server has not started it.
    if (open)
        return;

    qMailLog(Messaging) << "Got sync request, but have no action for it. Creating FAKE action";
    open = true;
    earlyEnd = 0;
    fakeAction->protocolRequest(QMailAccountId(account), QString(), ZelProtocolData());
    host.startWaiting();
}

void SyncFollower::onSyncCompleted(qulonglong account)
{
    if (account != accountNumber())
        return;
    qMailLog(Messaging) << "Synchronize COMPLETED signal received for the account " << account;
    end(Activesync::ResultOk);
}

bool SyncFollower::endFinished(int syncState)
{
    if (syncState == syncStateSynchronising || !open || !isWorking() || !host.scheduler()->isIdle())
        return false;
    qMailLog(Messaging) << "the daemon no longer synchronises the account" << accountNumber();
    end(Activesync::ResultOk);
    return true;
}

void SyncFollower::end(int code)
{
    if (!open)
        return;
    if (!isWorking()) {
        // A synchronisation that ended before its action ran (nothing new, no network): the
        // action ends as soon as the message server runs it.
        earlyEnd = code;
        return;
    }

    open = false;
    earlyEnd = 0;
    qMailLog(Messaging) << "FAKE action is completed";
    host.stopWaiting(code);
    emit completed(code == Activesync::ResultOk);
}

void SyncFollower::onActivity(QMailServiceAction::Activity activity)
{
    if (activity == QMailServiceAction::InProgress) {
        if (open && earlyEnd != 0)
            end(earlyEnd);
        return;
    }
    if (activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed) {
        // Ended by whatever means (also a cancellation or the message server's timeout).
        const bool endedElsewhere = open;
        open = false;
        earlyEnd = 0;
        // The message server failed it without cancelling (its timeout): nobody else ends the
        // waiting that was for this action, and while it lasts every later protocol request of
        // the account would be left open.
        if (endedElsewhere && host.isWorking() && host.scheduler()->isIdle())
            host.abandonWaiting();
    }
}
