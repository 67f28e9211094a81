#include "hostsession.h"

#include "actionreporter.h"

#include <asdbusnames.h>
#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

namespace {

const QString serviceKey = QStringLiteral("zelmail");

bool isDaemonRegistered()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName));
}

} // namespace

HostSession::HostSession(const Options &options, QTextStream &out)
    : options(options)
    , out(out)
{
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

HostSession::~HostSession()
{
    server.reset();
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        if (!daemon.waitForFinished(5000))
            daemon.kill();
    }
}

void HostSession::say(const QString &text)
{
    out << QStringLiteral("[%1] ").arg(clock.elapsed() / 1000.0, 7, 'f', 3) << text << Qt::endl;
}

int HostSession::run()
{
    clock.start();
    if (!QDBusConnection::sessionBus().isConnected()) {
        say(QStringLiteral("no session bus: run the host inside one (dbus-run-session -- zelmail-host)"));
        return 2;
    }
    if (!ensureDaemon() || !loadPlugin() || !createAccount())
        return 2;

    const QMailAccountId id = account;
    const QList<Step> steps = {
        {QStringLiteral("synchronise, cancelled once under way"),
         [id](QObject *parent) {
             auto *action = new QMailRetrievalAction(parent);
             action->retrieveAll(id);
             return action;
         },
         QMailServiceAction::Failed, QMailServiceAction::Status::ErrCancel, true},
        {QStringLiteral("synchronise"),
         [id](QObject *parent) {
             auto *action = new QMailRetrievalAction(parent);
             action->retrieveAll(id);
             return action;
         },
         QMailServiceAction::Successful, 0, false},
        {QStringLiteral("export updates at once (answered without the daemon)"),
         [id](QObject *parent) {
             auto *action = new QMailRetrievalAction(parent);
             action->exportUpdates(id);
             return action;
         },
         QMailServiceAction::Successful, 0, false},
        {QStringLiteral("protocol request"),
         [id](QObject *parent) {
             auto *action = new QMailProtocolAction(parent);
             action->protocolRequest(id, QStringLiteral("ping"), QVariant());
             return action;
         },
         QMailServiceAction::Successful, 0, false},
    };

    int failures = 0;
    for (const Step &step : steps)
        failures += runStep(step) ? 0 : 1;

    say(failures == 0 ? QStringLiteral("session complete: every action ended as expected")
                      : QStringLiteral("session complete: %1 action(s) did not end as expected").arg(failures));
    return failures == 0 ? 0 : 1;
}

bool HostSession::ensureDaemon()
{
    if (isDaemonRegistered()) {
        say(QStringLiteral("an ActiveSync daemon answers on the session bus as %1").arg(QLatin1String(Activesync::DaemonServiceName)));
        return true;
    }

    QDBusServiceWatcher watcher(QLatin1String(Activesync::DaemonServiceName), QDBusConnection::sessionBus(),
                                QDBusServiceWatcher::WatchForRegistration);
    QEventLoop loop;
    connect(&watcher, &QDBusServiceWatcher::serviceRegistered, &loop, &QEventLoop::quit);
    connect(&daemon, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    connect(&daemon, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);

    say(QStringLiteral("no daemon answers: starting the stand-in %1").arg(options.daemonProgram));
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.start(options.daemonProgram,
                 {QStringLiteral("--completion-delay"), QString::number(options.daemonCompletionDelayMs)});
    if (!isDaemonRegistered())
        loop.exec();
    if (!isDaemonRegistered()) {
        say(QStringLiteral("the stand-in daemon did not come up: %1").arg(daemon.errorString()));
        return false;
    }
    say(QStringLiteral("stand-in daemon ready (requests complete after %1 ms)").arg(options.daemonCompletionDelayMs));
    return true;
}

bool HostSession::loadPlugin()
{
    server.reset(new MessageServer);
    server->setActionTimeout(options.actionTimeoutMs);
    server->loadPlugins();
    // Run from a build tree, the plugin sits beside the host's bin directory.
    if (!server->pluginKeys().contains(serviceKey))
        server->loadPlugins(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../plugins/messageservices")));
    if (!server->pluginKeys().contains(serviceKey)) {
        say(QStringLiteral("the zelmail plugin was not found in a messageservices directory of: %1")
                .arg(QCoreApplication::libraryPaths().join(QStringLiteral(", "))));
        return false;
    }
    say(QStringLiteral("loaded the message-service plugin \"%1\"").arg(serviceKey));
    return true;
}

bool HostSession::createAccount()
{
    QMailAccount newAccount;
    newAccount.setName(QStringLiteral("ActiveSync demo"));
    newAccount.setMessageType(QMailMessage::Email);
    newAccount.setStatus(QMailAccount::Enabled, true);
    newAccount.setCustomField(QStringLiteral("service"), serviceKey);

    QMailAccountConfiguration config;
    config.addServiceConfiguration(serviceKey);
    QMailServiceConfiguration serviceConfig(&config, serviceKey);
    serviceConfig.setVersion(100);
    serviceConfig.setType(QMailServiceConfiguration::SourceAndSink);

    if (!QMailStore::instance()->addAccount(&newAccount, &config)) {
        say(QStringLiteral("could not add the account to the store"));
        return false;
    }
    account = newAccount.id();
    server->createServices();
    if (!server->service(account)) {
        say(QStringLiteral("the message server created no service for the account"));
        return false;
    }
    say(QStringLiteral("account %1 served by \"%2\"").arg(account.toULongLong()).arg(serviceKey));
    return true;
}

bool HostSession::runStep(const Step &step)
{
    QObject scope;
    QMailServiceAction *action = step.start(&scope);
    new ActionReporter(action, step.title, clock, out);
    // The reporter is connected after the request was made, so announce the start ourselves.
    say(step.title + QStringLiteral(": requested"));

    QEventLoop loop;
    connect(action, &QMailServiceAction::activityChanged, &loop, [&loop](QMailServiceAction::Activity activity) {
        if (activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed)
            loop.quit();
    });
    if (step.cancelUnderWay) {
        // The first progress comes when the plugin starts waiting for the daemon.
        auto cancelled = std::make_shared<bool>(false);
        connect(action, &QMailServiceAction::progressChanged, action, [action, cancelled] {
            if (!*cancelled) {
                *cancelled = true;
                action->cancelOperation();
            }
        });
    }
    QTimer::singleShot(options.actionTimeoutMs + 5000, &loop, &QEventLoop::quit);
    loop.exec();

    const bool ended = action->activity() == step.expected;
    const bool rightError = step.expected != QMailServiceAction::Failed
                            || int(action->status().errorCode) == step.expectedError;
    if (!ended || !rightError)
        say(step.title + QStringLiteral(": NOT AS EXPECTED (activity %1, error %2)")
                             .arg(int(action->activity()))
                             .arg(int(action->status().errorCode)));
    return ended && rightError;
}
