/*
 * Runs one asdaemon-standin process for a test and steers it over the session bus. launch() starts
 * the process and waits until it is ready; start() and startQueued() then store its unique bus
 * name in m_address, and control() sends the scripting calls there, blocking for the reply. Since
 * that address names one connection, a fixture whose daemon is queued reaches its own daemon while
 * another still holds the service name. The methods that end the process also gather the rest of
 * its output and wait for the bus to stop giving the name to that address.
 */
#include "daemonfixture.h"

#include <asdbusnames.h>
#include <daemoncontrolnames.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <cstdlib>

namespace {
// Generous: sanitizer builds start slowly, and a timeout here only ever costs a failing run.
constexpr int StartTimeoutMs = 20000;
constexpr int ExitTimeoutMs = 10000;
constexpr int ControlTimeoutMs = 20000;

QString serviceName()
{
    return QLatin1String(Activesync::DaemonServiceName);
}

bool nameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(serviceName());
}
}

DaemonFixture::DaemonFixture(QObject *parent)
    : QObject(parent)
{
}

DaemonFixture::~DaemonFixture()
{
    if (!isRunning())
        return;
    // Killing here would hide a test that never stops its daemon, and with it a daemon that
    // does not exit when asked. The tests are over when this runs, so the run itself fails.
    kill();
    std::fprintf(stderr, "DaemonFixture: the daemon was still running when the test ended; "
                         "stop() it in cleanupTestCase()\n");
    std::exit(EXIT_FAILURE);
}

bool DaemonFixture::start(const QStringList &extraArguments)
{
    if (isRunning()) {
        qWarning("DaemonFixture: the daemon runs already");
        return false;
    }
    // nameOwned() asks the bus, so the connection has to be checked before it.
    if (!QDBusConnection::sessionBus().isConnected()) {
        qWarning("DaemonFixture: no session bus (is the test run under dbus-run-session?)");
        return false;
    }
    // With a foreign owner in place, launch() would find the name owned at once, and the address
    // read below would be that of the other process.
    if (nameOwned()) {
        qWarning("DaemonFixture: %s is owned by another process already (a stale daemon?)",
                 Activesync::DaemonServiceName);
        return false;
    }
    if (!launch(extraArguments))
        return false;
    // The owner is a unique name such as ":1.42", which the bus gives to one connection. Later
    // calls and ownsName() therefore mean this very process, even after the service name has moved
    // on.
    m_address = QDBusConnection::sessionBus().interface()->serviceOwner(serviceName()).value();
    return true;
}

// The present owner of the name must belong to someone else, for instance another fixture, because
// this one may not have a running process of its own.
bool DaemonFixture::startQueued()
{
    if (isRunning()) {
        qWarning("DaemonFixture: the daemon runs already");
        return false;
    }
    if (!nameOwned()) {
        qWarning("DaemonFixture: a successor needs a daemon that owns the name");
        return false;
    }
    if (!launch({QStringLiteral("--queue-for-name")}))
        return false;
    // The daemon is ready once queued; the last in the queue is the one just started.
    QDBusMessage list = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListQueuedOwners"));
    list << serviceName();
    const QDBusMessage owners = QDBusConnection::sessionBus().call(list, QDBus::Block, ControlTimeoutMs);
    const QStringList queue =
        owners.arguments().isEmpty() ? QStringList() : owners.arguments().constFirst().toStringList();
    // The queue lists the current owner first. With [":1.5", ":1.9"] the size is 2 and the
    // successor is ":1.9"; a single entry means that no one is waiting behind the owner.
    if (owners.type() != QDBusMessage::ReplyMessage || queue.size() < 2) {
        qWarning("DaemonFixture: the successor is not queued for the name");
        kill();
        return false;
    }
    m_address = queue.constLast();
    return true;
}

bool DaemonFixture::launch(const QStringList &arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString binDir = qEnvironmentVariable("ZELMAIL_BIN_DIR");
    if (binDir.isEmpty()) {
        qWarning("DaemonFixture: ZELMAIL_BIN_DIR is not set");
        return false;
    }

    // Both callers have made sure that no process runs, so this frees only a finished one, along
    // with its unread output.
    delete m_process;
    m_process = new QProcess(this);
    // Standard error arrives through standard output too, so readOutput() needs to read just one
    // channel and m_output keeps both.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &DaemonFixture::readOutput);
    m_arguments = arguments;
    m_output.clear();
    // With an empty address ownsName() matches no owner, so a kill() during a failed launch does
    // not wait for a name that a predecessor may still hold.
    m_address.clear();

    // The watcher exists before the process starts, so a registration cannot slip by between the
    // start and the wait.
    QDBusServiceWatcher watcher(serviceName(), bus, QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    m_process->start(binDir + QLatin1String("/asdaemon-standin"), arguments);
    if (!m_process->waitForStarted(StartTimeoutMs)) {
        qWarning("DaemonFixture: cannot start %s: %s", qPrintable(m_process->program()),
                 qPrintable(m_process->errorString()));
        return false;
    }
    const auto exited = [this]() { return m_process->state() == QProcess::NotRunning; };
    // For a queued successor the name is owned already and this wait is skipped; the ready line
    // alone then tells when it is up. An exit also ends the wait, so a daemon that dies early does
    // not cost the full timeout.
    const bool owned =
        nameOwned() || (QTest::qWaitFor([&]() { return !registered.isEmpty() || exited(); }, StartTimeoutMs) && !exited());
    const QString readyLine = QLatin1String(AsDaemonControl::ReadyLine) + QLatin1Char('\n');
    // Output may come in pieces, so the search covers all of m_output, which the readOutput() slot
    // fills while qWaitFor runs the event loop. The newline makes sure that the whole line has
    // arrived.
    const bool ready =
        owned && QTest::qWaitFor([&]() { return m_output.contains(readyLine) || exited(); }, StartTimeoutMs);
    // The ready line stays in m_output even if the daemon exits just after printing it, hence the
    // second look at the process and the name.
    if (!ready || exited() || !nameOwned()) {
        readOutput();
        qWarning().noquote() << "DaemonFixture: the daemon did not come up; its output:\n" << m_output;
        if (!exited())
            kill();
        return false;
    }
    return true;
}

bool DaemonFixture::stop()
{
    if (!isRunning())
        return true;
    // The daemon answers before it leaves; a lost answer is no failure as long as it exits.
    QDBusMessage call = QDBusMessage::createMethodCall(m_address, QLatin1String(AsDaemonControl::ObjectPath),
                                                       QLatin1String(AsDaemonControl::InterfaceName),
                                                       QStringLiteral("quit"));
    QDBusConnection::sessionBus().call(call, QDBus::Block, ControlTimeoutMs);
    return waitForExit("quit");
}

// Unlike stop(), this returns false when nothing runs. The daemon has to handle SIGTERM and exit
// with code 0: a process ended by the signal itself counts as a crash exit in waitForExit().
bool DaemonFixture::terminate()
{
    if (!isRunning())
        return false;
    m_process->terminate();
    return waitForExit("SIGTERM");
}

void DaemonFixture::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished(ExitTimeoutMs);
    readOutput();
    waitUntilNameGone();
}

// Ends the daemon without running this process's event loop, which kill() does while it waits for
// the name. Objects in the test that learn of the loss through the event loop have therefore not
// been told yet when this returns.
bool DaemonFixture::killUnnoticed()
{
    if (!isRunning())
        return false;
    m_process->kill();
    m_process->waitForFinished(ExitTimeoutMs);
    readOutput();
    // Blocking calls only: each one is a round trip to the bus, which drops the dead connection's
    // names as soon as it notices the hang-up.
    QElapsedTimer waited;
    waited.start();
    while (ownsName()) {
        if (waited.hasExpired(ExitTimeoutMs)) {
            qWarning("DaemonFixture: the bus still gives %s to the killed daemon", Activesync::DaemonServiceName);
            return false;
        }
    }
    return true;
}

// A name without an owner gives an error reply, so it counts as not owned, just like a name held
// by another address.
bool DaemonFixture::ownsName() const
{
    const QDBusReply<QString> owner = QDBusConnection::sessionBus().interface()->serviceOwner(serviceName());
    return owner.isValid() && owner.value() == m_address;
}

// A daemon that is already down counts as stopped and is simply started again with its last
// arguments. An unclean exit makes stop() return false, and no new daemon is started.
bool DaemonFixture::restart()
{
    return stop() && start(m_arguments);
}

bool DaemonFixture::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// The order matters: the reset comes first, so that it cannot undo the completion mode chosen
// after it. For AutoCompletion nothing more is sent, and the state that the reset leaves is what
// the test gets.
bool DaemonFixture::readyForTest(Completion completion)
{
    if (!isRunning() && !start())
        return false;
    if (!reset())
        return false;
    return completion == AutoCompletion || setAutoCompletion(false);
}

bool DaemonFixture::reset()
{
    return controlSucceeds(QStringLiteral("reset"));
}

// Belongs in cleanup(), while QtTest still knows the result of the current test. The output
// printed covers everything since the launch, earlier tests included.
void DaemonFixture::dumpOutputIfFailed()
{
    if (!QTest::currentTestFailed())
        return;
    readOutput();
    qWarning().noquote() << "asdaemon-standin output:\n" << m_output;
}

bool DaemonFixture::setAutoCompletion(bool enabled, int delayMs)
{
    return controlSucceeds(QStringLiteral("setAutoCompletion"), {enabled, delayMs});
}

// The reply is flattened into plain values, and their order and types form the signature of the
// D-Bus method, so a change here needs the same change on the receiving side.
bool DaemonFixture::scriptReply(const QString &operation, const ScriptedReply &reply)
{
    return controlSucceeds(QStringLiteral("scriptReply"),
                           {operation, reply.kindText(), reply.value(), reply.errorName(), reply.completes(),
                            reply.completionCode(), reply.delayMs(), reply.completesFirst()});
}

bool DaemonFixture::completeRequest(int request, int code)
{
    return controlSucceeds(QStringLiteral("completeRequest"), {request, code});
}

// Success means that the daemon answered the call. The blocking call hands no signals to
// receivers, so the test sees the emitted one only after its event loop has run, for example in
// roundTrip(). The same holds for the other emit methods.
bool DaemonFixture::emitRequestCompleted(int code, qulonglong account, int request)
{
    return controlSucceeds(QStringLiteral("emitRequestCompleted"), {code, QVariant::fromValue(account), request});
}

bool DaemonFixture::emitSearchMailboxCompleted(int status, qulonglong account,
                                               const Activesync::SearchMailboxResult &result, int request)
{
    return controlSucceeds(QStringLiteral("emitSearchMailboxCompleted"),
                           {status, QVariant::fromValue(account), QVariant::fromValue(result.messageIds), result.total,
                            request});
}

bool DaemonFixture::emitSyncStarted(qulonglong account)
{
    return controlSucceeds(QStringLiteral("emitSyncStarted"), {QVariant::fromValue(account)});
}

bool DaemonFixture::emitSyncCompleted(qulonglong account)
{
    return controlSucceeds(QStringLiteral("emitSyncCompleted"), {QVariant::fromValue(account)});
}

bool DaemonFixture::setSyncInfo(qulonglong account, int syncState, int syncProgress)
{
    return controlSucceeds(QStringLiteral("setSyncInfo"), {QVariant::fromValue(account), syncState, syncProgress});
}

// The number written to *connection is what notifierWrite() and notifierClose() expect. On failure
// the caller's variable keeps its old value.
bool DaemonFixture::notifierConnect(const QString &path, int *connection)
{
    const QDBusMessage reply = control(QStringLiteral("notifierConnect"), {path});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    *connection = reply.arguments().constFirst().toInt();
    return true;
}

bool DaemonFixture::notifierWrite(int connection, const QByteArray &bytes)
{
    return controlSucceeds(QStringLiteral("notifierWrite"), {connection, bytes});
}

bool DaemonFixture::notifierClose(int connection)
{
    return controlSucceeds(QStringLiteral("notifierClose"), {connection});
}

// A failed read gives an empty list here, the same as a log without calls; readCalls() tells the
// two apart.
QStringList DaemonFixture::calls()
{
    QStringList lines;
    readCalls(&lines);
    return lines;
}

bool DaemonFixture::readCalls(QStringList *lines)
{
    const QDBusMessage reply = control(QStringLiteral("calls"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    *lines = reply.arguments().constFirst().toStringList();
    return true;
}

bool DaemonFixture::callsSince(int count, QStringList *lines)
{
    const QDBusMessage reply = control(QStringLiteral("callsSince"), {count});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    *lines = reply.arguments().constFirst().toStringList();
    return true;
}

bool DaemonFixture::clearCalls()
{
    return controlSucceeds(QStringLiteral("clearCalls"));
}

// More calls than asked for also end the wait, and a failed read counts as zero calls. Each poll
// is a blocking control call, so an unresponsive daemon can hold this up beyond timeoutMs.
bool DaemonFixture::waitForCalls(int count, int timeoutMs)
{
    return QTest::qWaitFor([&]() { return calls().size() >= count; }, timeoutMs);
}

// Use it to let signals sent before the answer reach their slots. The call itself only reads the
// log, and its content is ignored.
bool DaemonFixture::roundTrip()
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_address, QLatin1String(AsDaemonControl::ObjectPath),
                                                       QLatin1String(AsDaemonControl::InterfaceName),
                                                       QStringLiteral("calls"));
    // The watcher reports through the event loop even when the answer is in already, and only
    // after the messages that came before the answer have been handed to their receivers.
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, ControlTimeoutMs));
    QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
    if (!finished.wait(ControlTimeoutMs)) {
        qWarning("DaemonFixture: no answer to a round trip");
        return false;
    }
    if (watcher.isError()) {
        qWarning("DaemonFixture: round trip failed: %s", qPrintable(watcher.error().message()));
        return false;
    }
    return true;
}

// qFail records the failure at the caller's file and line but does not leave the test function;
// the caller has to return when this gives false. The order of the calls counts, as do repeated
// ones.
bool DaemonFixture::compareCalls(const QStringList &expected, const char *file, int line)
{
    QStringList actual;
    if (!readCalls(&actual)) {
        // An unreadable log must not pass for an empty one.
        QTest::qFail("The daemon's call log cannot be read (see the warning above).", file, line);
        return false;
    }
    if (actual == expected)
        return true;
    const auto listed = [](const QStringList &lines) {
        QString text;
        for (const QString &line : lines)
            text += QLatin1String("\n        ") + line;
        return text.isEmpty() ? QStringLiteral("\n        (none)") : text;
    };
    const QString message = QStringLiteral("The daemon's calls are not the expected ones.\n    Actual (%1):%2\n"
                                           "    Expected (%3):%4")
                                .arg(actual.size())
                                .arg(listed(actual))
                                .arg(expected.size())
                                .arg(listed(expected));
    QTest::qFail(qPrintable(message), file, line);
    return false;
}

QDBusMessage DaemonFixture::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_address, QLatin1String(AsDaemonControl::ObjectPath),
                                                       QLatin1String(AsDaemonControl::InterfaceName), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, ControlTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        qWarning("DaemonFixture: control call %s failed: %s: %s", qPrintable(method), qPrintable(reply.errorName()),
                 qPrintable(reply.errorMessage()));
    return reply;
}

bool DaemonFixture::controlSucceeds(const QString &method, const QVariantList &arguments)
{
    return control(method, arguments).type() == QDBusMessage::ReplyMessage;
}

// Callers have checked that the process runs, so m_process is set. The result is true only for a
// normal exit with code 0 and a released name.
bool DaemonFixture::waitForExit(const char *how)
{
    if (!m_process->waitForFinished(ExitTimeoutMs)) {
        qWarning("DaemonFixture: the daemon did not exit on %s", how);
        kill();
        return false;
    }
    readOutput();
    const bool clean = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    if (!clean)
        qWarning().noquote() << "DaemonFixture: the daemon did not exit cleanly on" << how << "; its output:\n"
                             << m_output;
    // The wait stands first so that it also happens after an unclean exit; otherwise the next
    // start() could still find the name owned.
    return waitUntilNameGone() && clean;
}

bool DaemonFixture::waitUntilNameGone()
{
    // Gone for this daemon: nobody owns the name, or a successor has taken it over.
    if (QTest::qWaitFor([&]() { return !ownsName(); }, ExitTimeoutMs))
        return true;
    qWarning("DaemonFixture: %s is still owned after the daemon exited", Activesync::DaemonServiceName);
    return false;
}

// Reading empties the process's buffer, so calling this directly as well as through the signal
// adds no text twice.
void DaemonFixture::readOutput()
{
    if (m_process)
        m_output += QString::fromLocal8Bit(m_process->readAllStandardOutput());
}
