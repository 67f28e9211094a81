/*
 * Turns signals into text lines appended to a single list, m_events. Signals reach the slots by
 * two routes: string-based connects to a proxy object, and direct subscriptions on the session
 * bus. Lines are added only while an event loop delivers the signals, so a test has to let one run
 * before it reads the list.
 */
#include "daemoneventrecorder.h"

#include <asdbusinterface.h>
#include <asdbusnames.h>

#include <QDBusConnection>

DaemonEventRecorder::DaemonEventRecorder(QObject *parent)
    : QObject(parent)
{
}

// The signatures are matched as text at run time, so the type names here must stay spelled as in
// the proxy's declaration. Each further call for the same proxy adds a second pair of connections,
// and every event would then be written twice.
bool DaemonEventRecorder::watch(Activesync::AsDBusInterface *proxy)
{
    return connect(proxy, SIGNAL(requestCompleted(int,qulonglong,int)), this,
                   SLOT(onRequestCompleted(int,qulonglong,int)))
        && connect(proxy, SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)), this,
                   SLOT(onSearchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));
}

bool DaemonEventRecorder::watchBroadcasts()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QLatin1String(Activesync::DaemonServiceName);
    const QString path = QLatin1String(Activesync::DaemonObjectPath);
    const QString interface = QLatin1String(Activesync::DaemonInterfaceName);
    return bus.connect(service, path, interface, QStringLiteral("syncStarted"), this, SLOT(onSyncStarted(qulonglong)))
        && bus.connect(service, path, interface, QStringLiteral("syncCompleted"), this,
                       SLOT(onSyncCompleted(qulonglong)));
}

void DaemonEventRecorder::onRequestCompleted(int code, qulonglong account, int request)
{
    m_events.append(QStringLiteral("requestCompleted(%1, %2, %3)").arg(code).arg(account).arg(request));
}

// The ids and the total are written independently: no ids with a total of 12 gives "[], 12", so a
// test can tell a partial result from a complete one.
void DaemonEventRecorder::onSearchMailboxCompleted(int status, qulonglong account,
                                                   const Activesync::SearchMailboxResult &result, int request)
{
    QStringList ids;
    for (qulonglong id : result.messageIds)
        ids.append(QString::number(id));
    m_events.append(QStringLiteral("searchMailboxCompleted(%1, %2, [%3], %4, %5)")
                        .arg(status)
                        .arg(account)
                        .arg(ids.join(QLatin1String(", ")))
                        .arg(result.total)
                        .arg(request));
}

void DaemonEventRecorder::onSyncStarted(qulonglong account)
{
    m_events.append(QStringLiteral("syncStarted(%1)").arg(account));
}

void DaemonEventRecorder::onSyncCompleted(qulonglong account)
{
    m_events.append(QStringLiteral("syncCompleted(%1)").arg(account));
}
