#include "hostsession.h"

#include "actionreporter.h"

#include <asdbusnames.h>
#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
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
    const QMailMessagePart::Location attachment(QStringLiteral("%1-1.2").arg(received.toULongLong()));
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
        {QStringLiteral("retrieve the folder list"),
         [id](QObject *parent) {
             auto *action = new QMailRetrievalAction(parent);
             action->retrieveFolderList(id, QMailFolderId());
             return action;
         },
         QMailServiceAction::Successful, 0, false},
        {QStringLiteral("download attachment 1.2"),
         [attachment](QObject *parent) {
             auto *action = new QMailRetrievalAction(parent);
             action->retrieveMessagePart(attachment);
             return action;
         },
         QMailServiceAction::Successful, 0, false},
        {QStringLiteral("send the outbox"),
         [this, id](QObject *parent) {
             // Put in the outbox now: one there earlier would already have gone out with the
             // transmission the sink starts when the daemon begins a synchronisation.
             addOutgoingMessage();
             auto *action = new QMailTransmitAction(parent);
             action->transmitMessages(id);
             return action;
         },
         QMailServiceAction::Successful, 0, false},
        {QStringLiteral("search the server for \"invoice\""),
         [](QObject *parent) {
             auto *action = new QMailSearchAction(parent);
             action->searchMessages(QMailMessageKey(), QStringLiteral("invoice"), QMailSearchAction::Remote);
             return action;
         },
         QMailServiceAction::Successful, 0, false},
    };

    int failures = 0;
    for (const Step &step : steps)
        failures += runStep(step) ? 0 : 1;

    // Once sent, the message server has the plugin flag the message Sent, and the plugin then
    // removes it from the store.
    const bool removed = QMailStore::instance()->countMessages(QMailMessageKey::id(outgoing)) == 0;
    const quint64 sentStatus = QMailStore::instance()->message(outgoing).status();
    say(removed || ((sentStatus & QMailMessage::Sent) && !(sentStatus & QMailMessage::Outbox))
            ? QStringLiteral("the message sent is marked Sent and has left the outbox")
            : QStringLiteral("the message sent is still in the outbox"));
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

    // An inbox with one received message; the outbox is filled later.
    QMailStore *store = QMailStore::instance();
    QMailFolder inbox(QStringLiteral("Inbox"), QMailFolderId(), account);
    QMailFolder outbox(QStringLiteral("Outbox"), QMailFolderId(), account);
    store->addFolder(&inbox);
    store->addFolder(&outbox);
    newAccount.setStandardFolder(QMailFolder::InboxFolder, inbox.id());
    newAccount.setStandardFolder(QMailFolder::OutboxFolder, outbox.id());
    outboxFolder = outbox.id();
    store->updateAccount(&newAccount);

    QMailMessage message;
    message.setParentAccountId(account);
    message.setParentFolderId(inbox.id());
    message.setSubject(QStringLiteral("Quarterly figures"));
    message.setStatus(QMailMessage::Incoming | QMailMessage::HasAttachments, true);
    store->addMessage(&message);
    received = message.id();

    server->createServices();
    if (!server->service(account)) {
        say(QStringLiteral("the message server created no service for the account"));
        return false;
    }
    say(QStringLiteral("account %1 served by \"%2\"").arg(account.toULongLong()).arg(serviceKey));
    return true;
}

void HostSession::addOutgoingMessage()
{
    QMailMessage draft;
    draft.setParentAccountId(account);
    draft.setParentFolderId(outboxFolder);
    draft.setSubject(QStringLiteral("Re: Quarterly figures"));
    draft.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox, true);
    QMailStore::instance()->addMessage(&draft);
    outgoing = draft.id();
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
