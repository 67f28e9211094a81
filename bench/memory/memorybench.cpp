// zelmail-memory-bench [ACTIONS]
//
// Plays a long-running message server: loads the plugin, serves one "zelmail" account against the
// stand-in daemon (started here, on the session bus, with no completion delay) and runs folder-list
// actions one after another, each to its end. Prints the resident memory after 1,000 actions and
// after ACTIONS (10,000 unless given), and the growth per action in between; exits with 1 when
// the growth reaches 1 MiB. The first thousand actions warm up every cache; what grows after that
// grows with the number of actions.

#include <asdbusnames.h>
#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailserviceaction.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

constexpr int WarmUp = 1000;
constexpr int TargetKiB = 1024;
constexpr int ActionTimeoutMs = 10000;

// VmRSS of this process, in KiB.
long residentKiB()
{
    // Read whole: files in /proc have no size, so QFile sees its end at once.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool startDaemon(QProcess &daemon)
{
    const QString name = QLatin1String(Activesync::DaemonServiceName);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: run this inside dbus-run-session\n");
        return false;
    }
    if (bus.interface()->isServiceRegistered(name)) {
        std::fprintf(stderr, "%s is owned already; run this on a private bus\n", qPrintable(name));
        return false;
    }
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    QTimer::singleShot(ActionTimeoutMs, &loop, &QEventLoop::quit);
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start(QCoreApplication::applicationDirPath() + QLatin1String("/asdaemon-standin"),
                 {QStringLiteral("--completion-delay"), QStringLiteral("0")});
    if (!daemon.waitForStarted())
        return false;
    if (!bus.interface()->isServiceRegistered(name))
        loop.exec();
    return bus.interface()->isServiceRegistered(name);
}

QMailAccountId createAccount()
{
    QMailAccount account;
    account.setName(QStringLiteral("bench"));
    account.setMessageType(QMailMessage::Email);
    account.setStatus(QMailAccount::Enabled, true);
    QMailAccountConfiguration config;
    config.addServiceConfiguration(QStringLiteral("zelmail"));
    QMailServiceConfiguration service(&config, QStringLiteral("zelmail"));
    service.setType(QMailServiceConfiguration::SourceAndSink);
    service.setVersion(100);
    QMailStore::instance()->addAccount(&account, &config);
    return account.id();
}

// One folder-list action, from the client's request to its end.
bool runAction(const QMailAccountId &account)
{
    QMailRetrievalAction action;
    QEventLoop loop;
    QObject::connect(&action, &QMailServiceAction::activityChanged, &loop, [&loop](QMailServiceAction::Activity a) {
        if (a == QMailServiceAction::Successful || a == QMailServiceAction::Failed)
            loop.quit();
    });
    // A timer of its own, gone with the action: a single-shot timer would live on for its whole
    // interval and, ten thousand times over, be what the bench measures.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(ActionTimeoutMs);
    action.retrieveFolderList(account, QMailFolderId());
    loop.exec();
    return action.activity() == QMailServiceAction::Successful;
}

}

// The plugin's trace would cost more than the actions; warnings still show.
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int main(int argc, char **argv)
{
    qInstallMessageHandler(quietDebug);
    QCoreApplication app(argc, argv);
    const int total = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    if (total <= WarmUp) {
        std::fprintf(stderr, "usage: zelmail-memory-bench [ACTIONS above %d]\n", WarmUp);
        return 2;
    }

    QProcess daemon;
    if (!startDaemon(daemon)) {
        std::fprintf(stderr, "the stand-in daemon did not come up\n");
        return 1;
    }
    int status = 0;
    {
        const QMailAccountId account = createAccount();
        MessageServer server;
        server.loadPlugins(QCoreApplication::applicationDirPath() + QLatin1String("/../plugins/" ZELMAIL_PLUGIN_SUBDIR));
        server.createServices();
        if (!server.service(account)) {
            std::fprintf(stderr, "the message server has no zelmail service (plugin not found?)\n");
            return 1;
        }

        long afterWarmUp = 0;
        for (int i = 1; i <= total; ++i) {
            if (!runAction(account)) {
                std::fprintf(stderr, "action %d did not succeed\n", i);
                status = 1;
                break;
            }
            if (i == WarmUp) {
                afterWarmUp = residentKiB();
                std::printf("resident after %5d actions: %8ld KiB\n", i, afterWarmUp);
            }
        }
        if (status == 0) {
            const long end = residentKiB();
            const long growth = end - afterWarmUp;
            std::printf("resident after %5d actions: %8ld KiB\n", total, end);
            std::printf("growth: %ld KiB over %d actions, %.3f KiB per action\n", growth, total - WarmUp,
                        double(growth) / double(total - WarmUp));
            // Flat means: not even a mebibyte over the whole run, whatever its length.
            const bool flat = growth < TargetKiB;
            std::printf("target: under %d KiB: %s\n", TargetKiB, flat ? "met" : "missed");
            status = flat ? 0 : 1;
        }
    }
    daemon.terminate();
    daemon.waitForFinished();
    return status;
}
