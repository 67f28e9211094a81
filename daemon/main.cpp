// asdaemon-standin: the stand-in ActiveSync daemon. See README.md beside this file.

#include "asdaemon.h"
#include "asdbusadaptor.h"
#include "daemoncontrol.h"
#include "daemoncontrolnames.h"
#include "terminationwatcher.h"

#include <asdbusnames.h>
#include <searchtypes.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <cstdio>

namespace {
constexpr int DefaultCompletionDelayMs = 50;

// Accepts a whole decimal number in the unsigned 64-bit range. Empty text, trailing letters or an
// overflowing number give false, and *value is then 0.
bool parseNumber(const QString &text, qulonglong *value)
{
    bool ok = false;
    *value = text.toULongLong(&ok);
    return ok;
}

// Returns the exit code 1, so that main can report a problem and leave in a single return
// statement.
int fail(const QString &message)
{
    std::fprintf(stderr, "asdaemon-standin: %s\n", qPrintable(message));
    return 1;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("asdaemon-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in ActiveSync daemon: serves com.velorin.asdbus on the session bus."));
    parser.addHelpOption();
    const QCommandLineOption delayOption(
        QStringLiteral("completion-delay"),
        QStringLiteral("Requests complete after <ms> milliseconds (default %1).").arg(DefaultCompletionDelayMs),
        QStringLiteral("ms"), QString::number(DefaultCompletionDelayMs));
    const QCommandLineOption intervalOption(
        QStringLiteral("auto-sync-interval"),
        QStringLiteral("Synchronise accounts by itself every <ms> milliseconds (default 0: never)."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption accountOption(
        QStringLiteral("auto-sync-account"),
        QStringLiteral("Include <account> in its own synchronisations, besides every account it has received a "
                       "request for (repeatable)."),
        QStringLiteral("account"));
    const QCommandLineOption queueOption(
        QStringLiteral("queue-for-name"),
        QStringLiteral("When the name is owned, wait in the bus's queue for it and take it over the moment its "
                       "owner lets go (a successor without a gap)."));
    parser.addOptions({delayOption, intervalOption, accountOption, queueOption});
    // For --help and for unknown options, process prints its text and exits by itself; the code
    // below runs only with options that were recognised.
    parser.process(app);

    bool delayOk = false;
    const int delayMs = parser.value(delayOption).toInt(&delayOk);
    bool intervalOk = false;
    const int intervalMs = parser.value(intervalOption).toInt(&intervalOk);
    // Options that were not given yield their defaults, 50 and 0, and pass. A text such as "abc"
    // fails through its ok flag, while "-1" parses and fails the range check.
    if (!delayOk || delayMs < 0 || !intervalOk || intervalMs < 0)
        return fail(QStringLiteral("delays and intervals are non-negative numbers of milliseconds"));
    QList<qulonglong> accounts;
    // One bad account number ends the start, so the daemon never runs with part of the list it was
    // given.
    for (const QString &text : parser.values(accountOption)) {
        qulonglong account = 0;
        if (!parseNumber(text, &account))
            return fail(QStringLiteral("not an account number: %1").arg(text));
        accounts.append(account);
    }

    // Runs before the objects are exported, because QtDBus can marshal custom types only once they
    // are registered with it.
    Activesync::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // sessionBus() returns a connection object even when connecting failed, so the failure has to
    // be asked for.
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));

    TerminationWatcher termination;
    if (!termination.isValid())
        return fail(QStringLiteral("cannot watch for termination signals"));
    // Termination goes through the event loop: exec returns, and the objects on main's stack are
    // destroyed in the usual order.
    QObject::connect(&termination, &TerminationWatcher::terminationRequested, &app, &QCoreApplication::quit);
    // A QtDBus program does not notice by itself that its bus has gone; without this the
    // daemon would outlive the private bus of the test that started it.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                QStringLiteral("Disconnected"), &app, SLOT(quit()));

    // Declared before the control object, which keeps a reference to it: locals are destroyed in
    // reverse order, so the daemon goes last.
    AsDaemon daemon(delayMs);
    // The adaptor is a child of the daemon, which deletes it. It has to exist on the heap before
    // registerObject publishes the daemon's interface through it.
    new AsDBusAdaptor(&daemon);
    DaemonControl control(daemon);
    // The two objects are exported differently. The daemon uses the default options, which publish
    // its adaptors; the control object has no adaptor here, so its scriptable slots are exported
    // directly.
    if (!bus.registerObject(QLatin1String(Activesync::DaemonObjectPath), &daemon)
        || !bus.registerObject(QLatin1String(AsDaemonControl::ObjectPath), &control,
                               QDBusConnection::ExportScriptableSlots))
        return fail(QStringLiteral("cannot register the objects: %1").arg(bus.lastError().message()));

    // The objects are served before the name is owned, so a client that sees the name can call.
    const QString name = QLatin1String(Activesync::DaemonServiceName);
    if (parser.isSet(queueOption)) {
        // Ready once queued: the bus hands the name over without a moment in which nobody owns it.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> queued = bus.interface()->registerService(
            name, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
        // Both being queued and getting the name at once count as success, so the option also
        // works when the name is free. An invalid reply means that the bus call itself failed.
        if (!queued.isValid() || queued.value() == QDBusConnectionInterface::ServiceNotRegistered)
            return fail(QStringLiteral("cannot queue for %1: %2").arg(name, queued.error().message()));
    } else if (!bus.registerService(name)) {
        // Only selects the more helpful message; the start fails either way.
        if (bus.interface()->isServiceRegistered(name))
            return fail(QStringLiteral("%1 is already owned on this bus").arg(name));
        return fail(QStringLiteral("cannot own %1: %2").arg(name, bus.lastError().message()));
    }

    // Comes after the name has been obtained or queued for, so a start that fails on the name
    // never begins automatic synchronisation.
    daemon.startAutoSync(intervalMs, accounts);
    std::printf("%s\n", AsDaemonControl::ReadyLine);
    // When stdout is a pipe it is normally buffered in blocks; without the flush, a process
    // waiting for the ready line could wait indefinitely.
    std::fflush(stdout);
    return app.exec();
}
