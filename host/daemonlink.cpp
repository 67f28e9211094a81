#include "daemonlink.h"

#include <asdbusnames.h>
#include <daemoncontrolnames.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

namespace {

constexpr int startTimeoutMs = 20000;
constexpr int controlTimeoutMs = 20000;

QString daemonName()
{
    return QLatin1String(Activesync::DaemonServiceName);
}

// Without a connection to the session bus there is no interface object; this counts as nobody
// being registered.
bool isDaemonRegistered()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(daemonName());
}

} // namespace

bool DaemonLink::ensure(const Options &options, QString *what, QString *error)
{
    if (isDaemonRegistered()) {
        // What it was asked before this run is not this run's.
        QStringList before;
        m_standIn = calls(&before);
        m_callsRead = before.size();
        *what = m_standIn ? QStringLiteral("the stand-in daemon answers on the session bus as %1").arg(daemonName())
                          : QStringLiteral("an ActiveSync daemon answers on the session bus as %1").arg(daemonName());
        return true;
    }
    if (!options.mayStart) {
        *error = QStringLiteral("no daemon owns %1 on the session bus (and --no-daemon forbids starting the stand-in)")
                     .arg(daemonName());
        return false;
    }

    // The watcher and the connections exist before the process starts, so a registration during
    // the start is not missed. The loop ends on whichever comes first: the name, a process error,
    // an early exit or the timeout.
    QDBusServiceWatcher watcher(daemonName(), QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(startTimeoutMs, &loop, &QEventLoop::quit);

    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(options.standInProgram,
                    {QStringLiteral("--completion-delay"), QString::number(options.completionDelayMs)});
    // The name may already be there, and then there is nothing to wait for. The loop does not say
    // why it ended, so the name is looked up again afterwards.
    if (!isDaemonRegistered())
        loop.exec();
    if (!isDaemonRegistered()) {
        *error = QStringLiteral("the stand-in daemon %1 did not come up: %2")
                     .arg(options.standInProgram, m_process.errorString());
        m_process.stop();
        return false;
    }
    // m_callsRead is still 0 for a daemon started here, so the first newCalls() returns its log
    // from the beginning.
    m_standIn = true;
    *what = QStringLiteral("nobody owned %1: started the stand-in daemon (process %2; requests complete after %3 ms)")
                .arg(daemonName())
                .arg(m_process.processId())
                .arg(options.completionDelayMs);
    return true;
}

void DaemonLink::stop()
{
    m_process.stop();
}

// Both reply and error may be null when the caller has no use for them. Anything but a proper
// reply is a failure, a timeout included; the error's name stands in when it has no message.
bool DaemonLink::control(const QString &method, const QVariantList &arguments, QVariantList *reply,
                         QString *error) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(daemonName(), QLatin1String(AsDaemonControl::ObjectPath),
                                                       QLatin1String(AsDaemonControl::InterfaceName), method);
    call.setArguments(arguments);
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, controlTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = answer.errorMessage().isEmpty() ? answer.errorName() : answer.errorMessage();
        return false;
    }
    if (reply)
        *reply = answer.arguments();
    return true;
}

bool DaemonLink::calls(QStringList *lines, QString *error) const
{
    QVariantList reply;
    if (!control(QStringLiteral("calls"), {}, &reply, error))
        return false;
    // The log has to be a single list of strings; the type is checked because a wrong one would
    // silently convert to an empty list.
    if (reply.size() != 1 || !reply.first().canConvert<QStringList>()) {
        if (error)
            *error = QStringLiteral("the call log came in an unexpected form");
        return false;
    }
    *lines = reply.first().toStringList();
    return true;
}

// Sends the number of lines already read and gets only those after it.
bool DaemonLink::newCalls(QStringList *lines)
{
    if (!m_standIn)
        return false;
    QVariantList reply;
    if (!control(QStringLiteral("callsSince"), {m_callsRead}, &reply, nullptr) || reply.size() != 1
        || !reply.first().canConvert<QStringList>())
        return false;
    *lines = reply.first().toStringList();
    // Moves on only after a good reply: with 3 lines read and 2 new ones it becomes 5. After a
    // failure it stays, and the next call asks for the same lines again.
    m_callsRead += lines->size();
    return true;
}

bool DaemonLink::holdNext(const QString &operation, QString *error) const
{
    // A fresh identifier, and no completion of its own: only an abort ends it.
    return control(QStringLiteral("scriptReply"),
                   {operation, QStringLiteral("fresh"), 0, QString(), false, 200, 0}, nullptr, error);
}

bool DaemonLink::emitSyncStarted(quint64 account, QString *error) const
{
    // The account goes out as an unsigned 64-bit number whatever the platform calls that type;
    // D-Bus arguments are typed, and the receiver matches on the type.
    return control(QStringLiteral("emitSyncStarted"), {QVariant::fromValue<qulonglong>(account)}, nullptr, error);
}

bool DaemonLink::emitSyncCompleted(quint64 account, QString *error) const
{
    return control(QStringLiteral("emitSyncCompleted"), {QVariant::fromValue<qulonglong>(account)}, nullptr, error);
}

bool DaemonLink::setSyncInfo(quint64 account, int syncState, int syncProgress, QString *error) const
{
    return control(QStringLiteral("setSyncInfo"), {QVariant::fromValue<qulonglong>(account), syncState, syncProgress},
                   nullptr, error);
}
