#include "zelservice.h"

#include "requestrouter.h"
#include "requestscheduler.h"
#include "statuserrorcode.h"
#include "zelconfiguration.h"
#include "zelmetatypes.h"
#include "zelservicekey.h"
#include "zelsink.h"
#include "zelsource.h"

#include <asdbusinterface.h>
#include <qmailaccountconfiguration.h>
#include <qmaillog.h>
#include <syncinfo.h>

#include <QDBusConnection>
#include <QTimerEvent>

#include <limits>

namespace {

constexpr int startTotal = 1000;
constexpr int tickInterval = 1500;
constexpr int totalRaise = 100;

bool isSuccessForWaiting(int code)
{
    return code == 200 || code == 1001 || code == -1000;
}

} // namespace

ZelService::ZelService(const QMailAccountId &accountId)
    : QMailMessageService()
    , m_account(accountId)
{
    Zel::registerMetaTypes();
    qMailLog(Messaging) << "ZelService::ZelService";

    m_daemonInterface = new Activesync::AsDBusInterface(QDBusConnection::sessionBus(), this);
    // Every call blocks the message server, all its accounts with it: a daemon that hangs may
    // hold it only this long, and a call that runs out fails as a D-Bus error does.
    m_daemonInterface->setTimeout(ZelConfiguration(QMailAccountConfiguration(accountId)).callTimeout());
    m_router = new RequestRouter(m_daemonInterface, this);

    // The sink and the source are built while the scheduler does not exist yet: they may
    // subscribe and post work to the event loop, but must not reach the scheduler.
    m_sink = new ZelSink(this);
    m_source = new ZelSource(this);

    connect(m_source, SIGNAL(updateStatus(QString)), this, SLOT(updateStatus(QString)));
    connect(m_source, SIGNAL(actionCompleted(bool)), this, SIGNAL(actionCompleted(bool)));
    connect(m_sink, SIGNAL(actionCompleted(bool)), this, SIGNAL(actionCompleted(bool)));

    m_scheduler = new RequestScheduler(*this, this);
    connect(m_scheduler, SIGNAL(actionCompleted(bool)), this, SIGNAL(actionCompleted(bool)));

    m_timerId = 0;
}

ZelService::~ZelService()
{
    // An action still waited for ends here with the cancel code (0 maps to 1030).
    stopWaiting(0);
    qMailLog(Messaging) << " ZelService::~ZelService";

    // Outstanding requests and listeners are children of the sink and the source and go
    // with them; the proxy and the scheduler follow as the service's own children.
    delete m_sink;
    m_sink = nullptr;
    delete m_source;
    m_source = nullptr;
}

QString ZelService::service() const
{
    return zelServiceKey;
}

QMailAccountId ZelService::accountId() const
{
    return m_account;
}

bool ZelService::hasSource() const
{
    return true;
}

QMailMessageSource &ZelService::source() const
{
    return *m_source;
}

bool ZelService::hasSink() const
{
    return true;
}

QMailMessageSink &ZelService::sink() const
{
    return *m_sink;
}

bool ZelService::available() const
{
    return true;
}

Activesync::AsDBusInterface *ZelService::daemonInterface() const
{
    return m_daemonInterface;
}

RequestScheduler *ZelService::scheduler() const
{
    return m_scheduler;
}

RequestRouter *ZelService::requestRouter() const
{
    return m_router;
}

bool ZelService::isWorking() const
{
    return m_working;
}

int ZelService::progress() const
{
    return m_progress;
}

int ZelService::maxProgress() const
{
    return m_maxProgress;
}

bool ZelService::isProgressCounterAllowed() const
{
    return m_progressCounterAllowed;
}

bool ZelService::isTimerRunning() const
{
    return m_timerId != 0;
}

bool ZelService::cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    qMailLog(Messaging) << "cancelOperation code" << int(code) << text;

    // Every outstanding request hears this at once: general requests abort at the daemon and
    // report themselves cancelled, which empties the scheduler without completing the action.
    emit operationCanceled(code);

    // The waiting logic and the daemon speak daemon codes; QMF's cancel code becomes the daemon's.
    stopWaiting(daemonErrorCode(code));
    emit availabilityChanged(true);

    if (m_source->isExternalSyncWorking())
        m_daemonInterface->stopSync(m_account.toULongLong(), daemonErrorCode(code), QDBus::Block);

    // QMF learns the outcome from the status report of stopWaiting; no actionCompleted here.
    return true;
}

void ZelService::updateStatus(const QString &text)
{
    reportStatus(QMailServiceAction::Status::ErrNoError, text);
}

void ZelService::completeAction()
{
    qMailLog(Messaging) << "Action completed";
    emit activityChanged(QMailServiceAction::Successful);
    emit actionCompleted(true);
}

void ZelService::updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text,
                              const QMailAccountId &accountId, const QMailFolderId &folderId,
                              const QMailMessageId &messageId, quint64 action)
{
    QMailMessageService::updateStatus(code, text, accountId, folderId, messageId, action);
}

void ZelService::reportStatus(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    // The ErrorCode overload: the int overload would take the number for a socket error.
    QMailMessageService::updateStatus(code, text, m_account, QMailFolderId(), QMailMessageId(), 0);
}

bool ZelService::startWaiting()
{
    qMailLog(Messaging) << "ZelService::startWaiting()";
    if (m_timerId != 0) {
        qMailLog(Messaging) << "Timer is active, working is " << (m_working ? "true" : "false");
        return false;
    }

    SyncInfoShmReader::instance();
    qMailLog(Messaging) << "start waiting for the signal";

    m_maxProgress = startTotal;
    m_progress = 0;
    m_working = true;
    m_progressCounterAllowed = true;
    emit progressChanged(0, startTotal);

    m_timerId = startTimer(tickInterval);
    return true;
}

void ZelService::stopWaiting(int code)
{
    qMailLog(Messaging) << "ZelService::stopWaiting(" << code << ")";
    if (m_working) {
        m_working = false;
        if (isSuccessForWaiting(code))
            emit activityChanged(QMailServiceAction::Successful);
        else
            reportStatus(statusErrorCode(code), QString());
    }
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void ZelService::setProgress(int progress, int total)
{
    m_progress = progress;
    m_maxProgress = total;
    if (m_working) {
        emit progressChanged(static_cast<uint>(progress), static_cast<uint>(total));
        qMailLog(Messaging) << " progress changed to " << progress << "of" << total;
    }
}

void ZelService::allowProgressCounter(bool allow)
{
    m_progressCounterAllowed = allow;
}

void ZelService::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event);
    countProgress();
}

void ZelService::countProgress()
{
    if (!m_working) {
        if (m_timerId != 0)
            killTimer(m_timerId);
        m_timerId = 0;
        return;
    }

    if (!m_progressCounterAllowed) {
        // The download progress listener owns the values; keep QMF's timeout at bay.
        updateStatus(QStringLiteral("Progressing..."));
        emit progressChanged(static_cast<uint>(m_progress), static_cast<uint>(m_maxProgress));
        qMailLog(Messaging) << " progress is " << m_progress << "of" << m_maxProgress;
        return;
    }

    const int oldProgress = m_progress;

    SyncInfoNode node{};
    SyncInfoShmReader::instance()->fill(node, m_account.toULongLong());
    // A followed daemon synchronisation whose end was never announced ends here.
    if (m_source->endFinishedExternalSync(node.syncState))
        return;

    // Only a count below the total is taken: one at or past it would carry the progress past
    // its total (the daemon's count is not bounded by ours).
    const int daemonProgress = node.syncProgress;
    if (daemonProgress > m_progress && daemonProgress < m_maxProgress)
        m_progress = daemonProgress;

    if (m_progress < m_maxProgress) {
        ++m_progress;
    } else if (m_scheduler->checkRequests(m_daemonInterface) || m_source->isExternalSyncWorking()) {
        // The liveness check may have completed the action meanwhile; then the next tick
        // finds the service idle and stops the timer. A total that cannot grow any more
        // stays where it is rather than overflow.
        if (m_maxProgress <= std::numeric_limits<int>::max() - totalRaise) {
            m_maxProgress += totalRaise;
            ++m_progress;
        }
        qMailLog(Messaging) << "reached max progress, but it seems that some requests are still alive, continue";
    }

    if (m_progress == oldProgress)
        return;

    updateStatus(QStringLiteral("Progressing..."));
    emit progressChanged(static_cast<uint>(m_progress), static_cast<uint>(m_maxProgress));
    qMailLog(Messaging) << " progress changed to " << m_progress << "of" << m_maxProgress;
}
