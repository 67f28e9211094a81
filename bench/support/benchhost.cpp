#include "benchhost.h"

#include <asdbusnames.h>
#include <daemoncontrolnames.h>
#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmaillog.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

#include <cstdio>

void benchTraceOff()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // QMF's current line has its trace category off unless a rule switches it on; the rule that
    // switches it off holds against anything in the environment.
    QLoggingCategory::setFilterRules(QStringLiteral("org.qt.messageserver.debug=false\ndefault.debug=false"));
#else
    // Static, so that the directory outlives this call and is removed only when the process exits.
    static QTemporaryDir directory;
    // setPath() affects only QSettings objects made after it, so it must come before the value is
    // written.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory.path());
    QSettings().setValue(QStringLiteral("LogCategories/Messaging"), 0);
    // Comes after the write, so that the loggers are rebuilt with the category already at 0.
    qMailLoggersRecreate();
    // Anything else that the stand-ins write as uncategorised debug output stays quiet too.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
#endif
}

// done() is tested before the deadline, so a condition that already holds returns true even with a
// timeout of 0, and one met by the last events before the deadline still counts. It runs again
// after each wake-up, about once a millisecond or more often, so it should be cheap and free of
// side effects.
bool benchWaitFor(const std::function<bool()> &done, int timeoutMs)
{
    // QCoreApplication::processEvents(flags, maxtime) drops WaitForMoreEvents, so a wait built
    // on it spins through the event loop and burns a core beside what is measured. This one
    // sleeps until an event comes; the tick wakes it for conditions that no event of this
    // process announces (what the daemon has heard, say) and for the deadline.
    QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

BenchHost::BenchHost(QObject *parent)
    : QObject(parent)
{
}

BenchHost::~BenchHost()
{
    // Reset here because members are destroyed only after this body has run: without it the daemon
    // would stop while the server and its services were still alive.
    m_server.reset();
    m_daemon.stop();
}

bool BenchHost::start()
{
    return startDaemon() && startServer();
}

bool BenchHost::startDaemon()
{
    benchTraceOff();
    // Auto-completion is requested only after start() has succeeded, since it needs a running
    // daemon to talk to.
    if (!m_daemon.start() || !m_daemon.setAutoCompletion(true, 0)) {
        std::fprintf(stderr, "bench: the stand-in daemon does not start (ZELMAIL_BIN_DIR, a session bus?)\n");
        return false;
    }

    m_account = addAccount(QStringLiteral("bench"), 0, &m_inbox, &m_outbox);
    return m_account.isValid();
}

// The id is valid only when the account and both folders were stored; on failure, inbox and outbox
// are left untouched.
QMailAccountId BenchHost::addAccount(const QString &name, int callTimeout, QMailFolderId *inbox, QMailFolderId *outbox)
{
    QMailStore *store = QMailStore::instance();
    QMailAccount account;
    account.setName(name);
    account.setMessageType(QMailMessage::Email);
    account.setStatus(QMailAccount::Enabled, true);
    account.setCustomField(QStringLiteral("pushEnabled"), QStringLiteral("1"));
    QMailAccountConfiguration config;
    config.addServiceConfiguration(QStringLiteral("zelmail"));
    // A view on the entry added just above: what is set through it lands in config, so it has to
    // be filled in before config goes to the store.
    QMailServiceConfiguration serviceConfig(&config, QStringLiteral("zelmail"));
    serviceConfig.setType(QMailServiceConfiguration::SourceAndSink);
    serviceConfig.setVersion(100);
    if (callTimeout > 0)
        serviceConfig.setValue(QStringLiteral("callTimeout"), QString::number(callTimeout));
    // The store gives the account its id here, and the folders below need that id.
    if (!store->addAccount(&account, &config))
        return QMailAccountId();

    QMailFolder inboxFolder(QStringLiteral("Inbox"), QMailFolderId(), account.id());
    QMailFolder outboxFolder(QStringLiteral("Outbox"), QMailFolderId(), account.id());
    if (!store->addFolder(&inboxFolder) || !store->addFolder(&outboxFolder))
        return QMailAccountId();
    // The folder id exists only once the folder is stored, hence this second write of the account.
    // Only the inbox is registered as a standard folder; callers reach the outbox through its id.
    account.setStandardFolder(QMailFolder::InboxFolder, inboxFolder.id());
    store->updateAccount(&account);
    if (inbox)
        *inbox = inboxFolder.id();
    if (outbox)
        *outbox = outboxFolder.id();
    return account.id();
}

bool BenchHost::startServer(bool createServices)
{
    m_server.reset(new MessageServer);
    // Some other plugin may have been loaded, so a count of at least one is not enough and the key
    // is checked too.
    if (m_server->loadPlugins() < 1 || !m_server->pluginKeys().contains(QStringLiteral("zelmail"))) {
        std::fprintf(stderr, "bench: the zelmail plugin is not found (QT_PLUGIN_PATH?)\n");
        return false;
    }
    // The server stays alive with the plugin loaded, and createService() can finish the job later.
    if (!createServices)
        return true;
    m_server->createServices();
    if (!m_server->service(m_account)) {
        std::fprintf(stderr, "bench: no zelmail service for the account\n");
        return false;
    }
    return true;
}

bool BenchHost::removeService()
{
    return removeService(m_account);
}

bool BenchHost::removeService(const QMailAccountId &account)
{
    return m_server && m_server->removeService(account);
}

bool BenchHost::createService()
{
    if (!m_server)
        return false;
    m_server->createServices();
    // createServices() covers other accounts as well, but the result speaks only for the host's
    // own account.
    return m_server->service(m_account) != nullptr;
}

// Looked up afresh on each call; a pointer obtained before removeService() must not be used after
// it.
QMailMessageService *BenchHost::service() const
{
    return m_server ? m_server->service(m_account) : nullptr;
}

void BenchHost::completeWithoutWaiting(int request, int code)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(Activesync::DaemonServiceName),
                                                       QLatin1String(AsDaemonControl::ObjectPath),
                                                       QLatin1String(AsDaemonControl::InterfaceName),
                                                       QStringLiteral("completeRequest"));
    call.setArguments({request, code});
    // The pending reply is dropped, so a failed call goes unreported and the caller has to watch
    // for the completion itself.
    QDBusConnection::sessionBus().asyncCall(call);
}

// A timeout only ends the wait: the action is not cancelled, and it belongs to the caller.
bool BenchHost::runAction(QMailServiceAction &action, const std::function<void()> &start, int timeoutMs)
{
    QEventLoop loop;
    bool ended = false;
    const QMetaObject::Connection connection =
        connect(&action, &QMailServiceAction::activityChanged, &loop, [&](QMailServiceAction::Activity activity) {
            if (activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed) {
                ended = true;
                loop.quit();
            }
        });
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    start();
    // The action may end inside start(). Its quit() then reaches a loop that is not running yet
    // and is lost, so entering exec() would sit out the whole timeout. The timer starts after
    // start(), whose own time therefore does not count towards timeoutMs.
    if (!ended) {
        timeout.start(timeoutMs);
        loop.exec();
    }
    disconnect(connection);
    // A failed action sets ended as well, so the activity must be checked too.
    return ended && action.activity() == QMailServiceAction::Successful;
}

QMailMessageIdList BenchHost::addMessages(int count, bool outbox)
{
    return addTo(m_account, count, {outbox ? m_outbox : m_inbox}, outbox);
}

QMailMessageIdList BenchHost::addMessagesTo(int count, const QMailFolderIdList &folders)
{
    return addTo(m_account, count, folders, false);
}

QMailMessageIdList BenchHost::addMessagesTo(const QMailAccountId &account, const QMailFolderId &folder, int count,
                                            bool outbox)
{
    return addTo(account, count, {folder}, outbox);
}

QMailMessageIdList BenchHost::addTo(const QMailAccountId &account, int count, const QMailFolderIdList &folders,
                                    bool outbox)
{
    QList<QMailMessageMetaData *> messages;
    std::vector<QMailMessage> storage;
    storage.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(account);
        // Folders take turns: 5 messages over 2 folders go to 0, 1, 0, 1, 0, three in the first
        // and two in the second. The list must not be empty when count is above 0.
        message.setParentFolderId(folders.at(i % folders.size()));
        message.setSubject(QStringLiteral("message %1").arg(i));
        message.setStatus(outbox ? QMailMessage::Outbox | QMailMessage::Outgoing : QMailMessage::Incoming);
        storage.push_back(message);
    }
    // Pointers are taken only once storage is full, so no reallocation can leave them dangling.
    for (QMailMessage &message : storage)
        messages.append(&message);
    // One call stores the whole batch and writes the new ids into the messages, which is why they
    // are read only afterwards.
    QMailStore::instance()->addMessages(messages);
    QMailMessageIdList ids;
    for (const QMailMessage &message : storage)
        ids.append(message.id());
    return ids;
}

QMailFolderIdList BenchHost::addFolders(int count)
{
    QMailFolderIdList ids;
    for (int i = 0; i < count; ++i) {
        // An invalid parent id makes a top-level folder. Numbering restarts at "folder 0" on each
        // call.
        QMailFolder folder(QStringLiteral("folder %1").arg(i), QMailFolderId(), m_account);
        QMailStore::instance()->addFolder(&folder);
        ids.append(folder.id());
    }
    return ids;
}

void BenchHost::removeMessages()
{
    // Matches by account, so messages in all of its folders go, while the folders and other
    // accounts' messages stay.
    QMailStore::instance()->removeMessages(QMailMessageKey::parentAccountId(m_account));
}
