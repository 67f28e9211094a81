#include "zelservice.h"

#include "progressticker.h"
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
#include <zelqmfcompat.h>

#include <QDBusConnection>

ZelService::ZelService(const QMailAccountId &accountId)
    : QMailMessageService()
    , m_account(accountId)
{
    Zel::registerMetaTypes();
    qMailLog(Messaging) << "ZelService::ZelService";

    m_daemonInterface = new Activesync::AsDBusInterface(QDBusConnection::sessionBus(), this);
    // A call that the daemon does not answer within this time fails as a D-Bus error does; it
    // holds up only its own request, never the message server.
    m_daemonInterface->setTimeout(ZelConfiguration(QMailAccountConfiguration(accountId)).callTimeout());
    m_router = new RequestRouter(m_daemonInterface, this);
    m_ticker = new ProgressTicker(accountId.toULongLong(), this);
    connect(m_ticker, &ProgressTicker::progressChanged, this,
            qOverload<uint, uint>(&QMailMessageService::progressChanged));
    connect(m_ticker, &ProgressTicker::statusText, this, qOverload<const QString &>(&ZelService::updateStatus));
    connect(m_ticker, &ProgressTicker::succeeded, this,
            [this] { emit activityChanged(QMailServiceAction::Successful); });
    connect(m_ticker, &ProgressTicker::failed, this,
            [this](QMailServiceAction::Status::ErrorCode code) { reportStatus(code, QString()); });

    // The sink and the source are built while the scheduler does not exist yet: they may
    // subscribe and post work to the event loop, but must not reach the scheduler.
    m_sink = new ZelSink(this, *this);
    m_source = new ZelSource(this, *this);

    connect(m_source, SIGNAL(updateStatus(QString)), this, SLOT(updateStatus(QString)));
    connect(m_source, SIGNAL(actionCompleted(bool)), this, SIGNAL(actionCompleted(bool)));

    m_scheduler = new RequestScheduler(*this, this);
    connect(m_scheduler, SIGNAL(actionCompleted(bool)), this, SIGNAL(actionCompleted(bool)));

    // A tick asks whether the daemon still works for the account; asked in this order, the
    // liveness check of the requests comes first and may complete the action.
    RequestScheduler *scheduler = m_scheduler;
    Activesync::AsDBusInterface *daemon = m_daemonInterface;
    m_ticker->setChecks({[this, scheduler, daemon](const ProgressTicker::Answer &answer) {
                             scheduler->checkRequests(daemon, this, [answer](bool busy) { answer(busy); });
                         },
                         [this, scheduler, daemon] { scheduler->checkRequests(daemon, this, [](bool) {}); }});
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

ProgressTicker *ZelService::progressTicker() const
{
    return m_ticker;
}

bool ZelService::isWorking() const
{
    return m_ticker->isWorking();
}

bool ZelService::cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    qMailLog(Messaging) << "cancelOperation code" << int(code) << text;

    // Every outstanding request hears this at once: general requests abort at the daemon and
    // report themselves cancelled, which empties the scheduler without completing the action.
    emit operationCanceled(code);

    // The action ends with the code QMF cancelled it with (its server also cancels with
    // ErrTimeout, and with ErrInternalStateReset when it removes services), not with that
    // code's fate as a daemon code; a cancellation without a code is ErrCancel.
    m_ticker->stopWith(code == QMailServiceAction::Status::ErrNoError ? QMailServiceAction::Status::ErrCancel : code);
    emit availabilityChanged(true);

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
    return m_ticker->start();
}

void ZelService::stopWaiting(int code)
{
    qMailLog(Messaging) << "ZelService::stopWaiting(" << code << ")";
    m_ticker->stop(code);
}

void ZelService::abandonWaiting()
{
    qMailLog(Messaging) << "ZelService::abandonWaiting()";
    m_ticker->abandon();
}

void ZelService::setProgress(int progress, int total)
{
    m_ticker->setProgress(progress, total);
}

void ZelService::allowProgressCounter(bool allow)
{
    m_ticker->allowCounter(allow);
}

QMetaObject::Connection ZelService::onCancellation(QObject *receiver, std::function<void(ErrorCode)> slot)
{
    return connect(this, &ZelService::operationCanceled, receiver, std::move(slot));
}
