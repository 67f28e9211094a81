/*
 * Gives mail accounts their message services: plugins found under Qt's library paths are held by
 * key, and an enabled account gets the first service in its configuration that a loaded plugin can
 * create. Plugins have to be loaded before createServices() runs, since an account without a
 * matching plugin is passed over until the next call. Store signals trigger the same path later
 * on. Each service is owned through a ServiceEntry in m_services, which also carries the running
 * action and outlives the service, so that pending requests can still be failed.
 */
#include "messageserver_p.h"

#include "qmaillog_p.h"
#include "qmailmessageservice.h"
#include "qmailserviceconfiguration.h"
#include "qmailstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QPluginLoader>

// Construction, plugin loading and the services' lives. How requests run is described in the
// header; the queue is in messageserverdispatch.cpp, the bookkeeping in messageserverrelay.cpp.

namespace {

// In milliseconds: 120000 / 1000 is 120 seconds, or two minutes. It holds until setActionTimeout()
// replaces it.
const int defaultActionTimeout = 120000;

} // namespace

MessageServer::MessageServer(QObject *parent)
    : QObject(parent)
    , m_actionTimeout(defaultActionTimeout)
    , m_nextSerial(0)
{
    registerDispatcher(this);

    // Queued: the store signals inside the changing call, which may be a service's own call.
    QMailStore *store = QMailStore::instance();
    connect(store, &QMailStore::accountsAdded, this, [this]() { onAccountsChanged(); }, Qt::QueuedConnection);
    connect(store, &QMailStore::accountsUpdated, this, [this]() { onAccountsChanged(); }, Qt::QueuedConnection);
    connect(store, &QMailStore::accountsRemoved, this,
            [this](const QMailAccountIdList &ids) { onAccountsRemoved(ids); }, Qt::QueuedConnection);
}

MessageServer::~MessageServer()
{
    // A copy of the keys, because removeService() takes entries out of m_services during the loop.
    const QMailAccountIdList accounts = m_services.keys();
    for (const QMailAccountId &account : accounts)
        removeService(account);
    // Comes last, so the dispatcher stays registered until the services are destroyed.
    unregisterDispatcher(this);
}

int MessageServer::loadPlugins()
{
    int loaded = 0;
    const QStringList paths = QCoreApplication::libraryPaths();
    for (const QString &path : paths)
        loaded += loadPlugins(path + QLatin1String("/" ZELMAIL_PLUGIN_SUBDIR));
    return loaded;
}

int MessageServer::loadPlugins(const QString &directory)
{
    int loaded = 0;
    const QDir dir(directory);
    // Sorting by name settles which file wins when two plugins share a key. A directory that does
    // not exist gives an empty list and so a count of 0.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString path = dir.absoluteFilePath(file);
        if (!QLibrary::isLibrary(path))
            continue;
        // The loader's library stays loaded when the loader goes: Qt keeps the plugin's single
        // instance for the rest of the process.
        QPluginLoader loader(path);
        // instance() is null when the library cannot be loaded, and the cast passes null through,
        // so a failed load and a plugin of another kind both end in the warning below.
        QMailMessageServicePlugin *servicePlugin = qobject_cast<QMailMessageServicePlugin *>(loader.instance());
        if (!servicePlugin) {
            qWarning() << "MessageServer: not a message-service plugin:" << path << loader.errorString();
            continue;
        }
        const QString key = servicePlugin->key();
        // The first plugin with a key wins, also across directories. If files a, b and c load and
        // c repeats a's key, the result is 2.
        if (m_plugins.contains(key)) {
            qmfTrace() << "MessageServer: plugin" << key << "already loaded, skipping" << path;
            continue;
        }
        m_plugins.insert(key, servicePlugin);
        ++loaded;
        qmfTrace() << "MessageServer: loaded plugin" << key << "from" << path;
    }
    return loaded;
}

QStringList MessageServer::pluginKeys() const
{
    return m_plugins.keys();
}

QMailMessageServicePlugin *MessageServer::plugin(const QString &key) const
{
    return m_plugins.value(key);
}

void MessageServer::createServices()
{
    // Accounts that already have a service are left alone, which makes it fine to call this again
    // after every account change.
    const QMailAccountIdList accounts = QMailStore::instance()->queryAccounts();
    for (const QMailAccountId &account : accounts) {
        if (!m_services.contains(account))
            createService(account);
    }
}

// Tries the configured names in order and stops at the first success. With services x and y and no
// plugin for x, the account gets y. False means that the account is not enabled or that no name
// led to a service.
bool MessageServer::createService(const QMailAccountId &account)
{
    QMailStore *store = QMailStore::instance();
    if (!(store->account(account).status() & QMailAccount::Enabled))
        return false;

    const QMailAccountConfiguration config = store->accountConfiguration(account);
    const QStringList services = config.services();
    for (const QString &name : services) {
        QMailMessageServicePlugin *servicePlugin = m_plugins.value(name);
        if (!servicePlugin)
            continue;
        const QMailServiceConfiguration serviceConfig(config, name);
        const QMailServiceConfiguration::ServiceType type = serviceConfig.type();
        if (type != QMailServiceConfiguration::Source && type != QMailServiceConfiguration::Sink
            && type != QMailServiceConfiguration::SourceAndSink)
            continue;

        // A counter rather than a flag: if plugin calls nest, it returns to its earlier value only
        // as each call ends.
        ++m_pluginCode;
        QMailMessageService *created = servicePlugin->createService(account);
        --m_pluginCode;
        if (!created) {
            qWarning() << "MessageServer: plugin" << name << "created no service for account" << account;
            continue;
        }
        registerService(account, created, name);
        qmfTrace() << "MessageServer: created service" << name << "for account" << account;
        // Emitted after registration, so a directly connected slot already finds the new service
        // through service().
        emit serviceCreated(account);
        return true;
    }
    return false;
}

// Takes ownership on success: the service is deleted when its entry is removed. On false the
// caller keeps it. Unlike createService(), this does not emit serviceCreated.
bool MessageServer::addService(QMailMessageService *service)
{
    if (!service || m_services.contains(service->accountId()))
        return false;
    registerService(service->accountId(), service);
    qmfTrace() << "MessageServer: added service" << service->service() << "for account"
                        << service->accountId();
    return true;
}

// The account must not have an entry yet, as insert() would replace the pointer without deleting
// the old entry.
void MessageServer::registerService(const QMailAccountId &account, QMailMessageService *service,
                                    const QString &pluginKey)
{
    ServiceEntry *entry = new ServiceEntry;
    entry->account = account;
    entry->service = service;
    entry->pluginKey = pluginKey;
    m_services.insert(account, entry);
    connectService(account, service);
}

// Swaps the service for a fresh one from the same plugin while keeping the entry, and with it the
// queued requests. Without a plugin for the key nothing changes. If the plugin creates nothing,
// the entry itself is deleted, so a caller must not use the pointer afterwards without looking the
// account up again.
void MessageServer::recreateService(ServiceEntry *entry)
{
    QMailMessageServicePlugin *servicePlugin = m_plugins.value(entry->pluginKey);
    if (!servicePlugin)
        return;

    // As in removeService(), the entry stays registered while the service is destroyed; the
    // queue waits, and what the old service reports from its destructor reaches nobody new.
    const QMailAccountId account = entry->account;
    entry->removing = true;
    entry->timer.stop();
    delete entry->service;
    // service() returns null for this account until the replacement is in place.
    entry->service = nullptr;

    ++m_pluginCode;
    QMailMessageService *created = servicePlugin->createService(account);
    --m_pluginCode;
    if (!created) {
        qWarning() << "MessageServer: plugin" << entry->pluginKey << "created no service for account" << account;
        const QString text = tr("The service of account %1 was removed").arg(account.toULongLong());
        // The id is read from the run, so this has to happen before the reset.
        if (entry->run)
            m_actions.remove(entry->run->queued.id);
        entry->run.reset();
        // The entry is still registered and marked as removing here, so a removeService() or
        // addService() call for this account made meanwhile returns false.
        failQueued(entry, QMailServiceAction::Status::ErrCancel, text);
        m_services.remove(account);
        delete entry;
        return;
    }
    entry->service = created;
    // Cleared before scheduleDispatch(), since the queue waits while the mark is set.
    entry->removing = false;
    connectService(account, created);
    qmfTrace() << "MessageServer: created service" << entry->pluginKey << "anew for account" << account;
    emit serviceCreated(account);
    scheduleDispatch();
}

QMailMessageService *MessageServer::service(const QMailAccountId &account) const
{
    ServiceEntry *entry = m_services.value(account);
    return entry ? entry->service : nullptr;
}

bool MessageServer::removeService(const QMailAccountId &account)
{
    ServiceEntry *entry = m_services.value(account);
    if (!entry || entry->removing)
        return false;

    // The entry stays registered while the service is destroyed, so that what the service
    // reports from its destructor still reaches the running action.
    entry->removing = true;
    entry->timer.stop();
    delete entry->service;

    const QString text = tr("The service of account %1 was removed").arg(account.toULongLong());
    if (entry->run) {
        // A run already marked as ended keeps the outcome it has; only an unfinished one is
        // cancelled.
        if (!entry->run->ended)
            failRun(entry, QMailServiceAction::Status::ErrCancel, text);
        m_actions.remove(entry->run->queued.id);
        entry->run.reset();
    }
    failQueued(entry, QMailServiceAction::Status::ErrCancel, text);

    m_services.remove(account);
    delete entry;
    qmfTrace() << "MessageServer: removed the service of account" << account;
    // Its place is free for the other services' requests.
    scheduleDispatch();
    return true;
}

void MessageServer::setActionTimeout(int milliseconds)
{
    m_actionTimeout = milliseconds;
}

void MessageServer::onAccountsChanged()
{
    createServices();
}

// The signal arrives queued, after the store has dropped the accounts, so only the ids are used.
// For an account without a service removeService() just returns false.
void MessageServer::onAccountsRemoved(const QMailAccountIdList &ids)
{
    for (const QMailAccountId &account : ids)
        removeService(account);
}
