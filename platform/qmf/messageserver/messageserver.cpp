#include "messageserver.h"

#include "qmaillog.h"
#include "qmailmessageservice.h"
#include "qmailserviceconfiguration.h"
#include "qmailstore.h"

#include <QBasicTimer>
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QMetaObject>
#include <QPluginLoader>
#include <QTimerEvent>

#include <memory>

namespace {

const int defaultActionTimeout = 120000;
const QLatin1String dontSendField("dontSend");

} // namespace

// A Remote search that visits the source of one service after the other.
struct MessageServer::SearchJob
{
    SearchJob(QMailServiceAction *searchAction, const QMailActionRequest &searchRequest)
        : action(searchAction)
        , key(searchAction)
        , request(searchRequest)
    {
    }

    QPointer<QMailServiceAction> action;
    QMailServiceAction *key;
    QMailActionRequest request;
    // Accounts whose services are still to be searched, in ascending order.
    QMailAccountIdList remaining;
    bool cancelled = false;
};

struct MessageServer::QueuedAction
{
    QueuedAction(QMailServiceAction *clientAction, const QMailActionRequest &actionRequest,
                 const QSharedPointer<SearchJob> &searchJob = QSharedPointer<SearchJob>())
        : action(clientAction)
        , key(clientAction)
        , request(actionRequest)
        , search(searchJob)
    {
    }

    // Null once the client deleted the action; key keeps its identity for actionDestroyed() and
    // cancel(), and is cleared with it.
    QPointer<QMailServiceAction> action;
    QMailServiceAction *key;
    QMailActionRequest request;
    QSharedPointer<SearchJob> search;
};

struct MessageServer::RunningAction
{
    RunningAction(quint64 runSerial, const QueuedAction &runQueued)
        : serial(runSerial)
        , queued(runQueued)
    {
    }

    quint64 serial;
    QueuedAction queued;
    // The client action has its outcome (or was handed to the next service of a search); the
    // service stays held until it completes, is cancelled or times out.
    bool ended = false;
};

struct MessageServer::ServiceEntry
{
    QMailAccountId account;
    QMailMessageService *service = nullptr;
    QList<QueuedAction> queue;
    std::unique_ptr<RunningAction> run;
    QBasicTimer timer;
    bool startScheduled = false;
    bool removing = false;
};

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
    const QMailAccountIdList accounts = m_services.keys();
    for (const QMailAccountId &account : accounts)
        removeService(account);
    unregisterDispatcher(this);
}

int MessageServer::loadPlugins()
{
    int loaded = 0;
    const QStringList paths = QCoreApplication::libraryPaths();
    for (const QString &path : paths)
        loaded += loadPlugins(path + QLatin1String("/messageservices"));
    return loaded;
}

int MessageServer::loadPlugins(const QString &directory)
{
    int loaded = 0;
    const QDir dir(directory);
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString path = dir.absoluteFilePath(file);
        if (!QLibrary::isLibrary(path))
            continue;
        // The loader's library stays loaded when the loader goes: Qt keeps the plugin's single
        // instance for the rest of the process.
        QPluginLoader loader(path);
        QMailMessageServicePlugin *servicePlugin = qobject_cast<QMailMessageServicePlugin *>(loader.instance());
        if (!servicePlugin) {
            qWarning() << "MessageServer: not a message-service plugin:" << path << loader.errorString();
            continue;
        }
        const QString key = servicePlugin->key();
        if (m_plugins.contains(key)) {
            qMailLog(Messaging) << "MessageServer: plugin" << key << "already loaded, skipping" << path;
            continue;
        }
        m_plugins.insert(key, servicePlugin);
        ++loaded;
        qMailLog(Messaging) << "MessageServer: loaded plugin" << key << "from" << path;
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
    const QMailAccountIdList accounts = QMailStore::instance()->queryAccounts();
    for (const QMailAccountId &account : accounts) {
        if (!m_services.contains(account))
            createService(account);
    }
}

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

        QMailMessageService *created = servicePlugin->createService(account);
        if (!created) {
            qWarning() << "MessageServer: plugin" << name << "created no service for account" << account;
            continue;
        }
        registerService(account, created);
        qMailLog(Messaging) << "MessageServer: created service" << name << "for account" << account;
        emit serviceCreated(account);
        return true;
    }
    return false;
}

bool MessageServer::addService(QMailMessageService *service)
{
    if (!service || m_services.contains(service->accountId()))
        return false;
    registerService(service->accountId(), service);
    qMailLog(Messaging) << "MessageServer: added service" << service->service() << "for account"
                        << service->accountId();
    return true;
}

void MessageServer::registerService(const QMailAccountId &account, QMailMessageService *service)
{
    ServiceEntry *entry = new ServiceEntry;
    entry->account = account;
    entry->service = service;
    m_services.insert(account, entry);
    connectService(account, service);
}

void MessageServer::connectService(const QMailAccountId &account, QMailMessageService *service)
{
    typedef QMailServiceAction::Status Status;

    // Both forms of every signal mean the same here: the server gives its services no action
    // numbers, so a number that comes with a signal refers to the running action as well.
    connect(service, QOverload<Status>::of(&QMailMessageService::statusChanged), this,
            [this, account, service](const Status &status) { onStatus(account, service, status); });
    connect(service, QOverload<Status, quint64>::of(&QMailMessageService::statusChanged), this,
            [this, account, service](const Status &status, quint64) { onStatus(account, service, status); });
    connect(service, QOverload<uint, uint>::of(&QMailMessageService::progressChanged), this,
            [this, account, service](uint value, uint total) { onProgress(account, service, value, total); });
    connect(service, QOverload<uint, uint, quint64>::of(&QMailMessageService::progressChanged), this,
            [this, account, service](uint value, uint total, quint64) { onProgress(account, service, value, total); });
    connect(service, QOverload<bool>::of(&QMailMessageService::actionCompleted), this,
            [this, account, service](bool success) { onActionCompleted(account, service, success); });
    connect(service, QOverload<bool, quint64>::of(&QMailMessageService::actionCompleted), this,
            [this, account, service](bool success, quint64) { onActionCompleted(account, service, success); });
    connect(service, QOverload<QMailServiceAction::Connectivity>::of(&QMailMessageService::connectivityChanged),
            this, [this, account, service](QMailServiceAction::Connectivity connectivity) {
                onConnectivity(account, service, connectivity);
            });
    connect(service,
            QOverload<QMailServiceAction::Connectivity, quint64>::of(&QMailMessageService::connectivityChanged),
            this, [this, account, service](QMailServiceAction::Connectivity connectivity, quint64) {
                onConnectivity(account, service, connectivity);
            });
    // The service's own activity does not end an action (actionCompleted does); it is traced only.
    connect(service, QOverload<QMailServiceAction::Activity>::of(&QMailMessageService::activityChanged), this,
            [account](QMailServiceAction::Activity activity) {
                qMailLog(Messaging) << "MessageServer: service of account" << account << "activity" << int(activity);
            });
    connect(service, QOverload<QMailServiceAction::Activity, quint64>::of(&QMailMessageService::activityChanged),
            this, [account](QMailServiceAction::Activity activity, quint64) {
                qMailLog(Messaging) << "MessageServer: service of account" << account << "activity" << int(activity);
            });
    connect(service, QOverload<bool>::of(&QMailMessageService::availabilityChanged), this, [account](bool available) {
        qMailLog(Messaging) << "MessageServer: service of account" << account << "available" << available;
    });

    if (service->hasSource()) {
        QMailMessageSource *source = &service->source();
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::matchingMessageIds), this,
                [this, account, service](const QMailMessageIdList &ids) { onMatchingMessageIds(account, service, ids); });
        connect(source, QOverload<const QMailMessageIdList &, quint64>::of(&QMailMessageSource::matchingMessageIds),
                this, [this, account, service](const QMailMessageIdList &ids, quint64) {
                    onMatchingMessageIds(account, service, ids);
                });
        connect(source, QOverload<const QString &, const QVariant &>::of(&QMailMessageSource::protocolResponse), this,
                [this, account, service](const QString &response, const QVariant &data) {
                    onProtocolResponse(account, service, response, data);
                });
        connect(source,
                QOverload<const QString &, const QVariant &, quint64>::of(&QMailMessageSource::protocolResponse),
                this, [this, account, service](const QString &response, const QVariant &data, quint64) {
                    onProtocolResponse(account, service, response, data);
                });
        // No client action has signals for these; they are traced.
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::messagesDeleted), this,
                [account](const QMailMessageIdList &ids) {
                    qMailLog(Messaging) << "MessageServer: account" << account << "deleted" << ids.size() << "messages";
                });
        connect(source, QOverload<const QMailMessageIdList &>::of(&QMailMessageSource::messagesFlagged), this,
                [account](const QMailMessageIdList &ids) {
                    qMailLog(Messaging) << "MessageServer: account" << account << "flagged" << ids.size() << "messages";
                });
    }

    if (service->hasSink()) {
        QMailMessageSink *sink = &service->sink();
        connect(sink, QOverload<const QMailMessageIdList &>::of(&QMailMessageSink::messagesTransmitted), this,
                [this, account, service](const QMailMessageIdList &ids) { onMessagesTransmitted(account, service, ids); });
        connect(sink, QOverload<const QMailMessageIdList &, quint64>::of(&QMailMessageSink::messagesTransmitted), this,
                [this, account, service](const QMailMessageIdList &ids, quint64) {
                    onMessagesTransmitted(account, service, ids);
                });
        connect(sink,
                QOverload<const QMailMessageIdList &, QMailServiceAction::Status::ErrorCode>::of(
                    &QMailMessageSink::messagesFailedTransmission),
                this, [this, account, service](const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code) {
                    onMessagesFailedTransmission(account, service, ids, code);
                });
        connect(sink,
                QOverload<const QMailMessageIdList &, QMailServiceAction::Status::ErrorCode, quint64>::of(
                    &QMailMessageSink::messagesFailedTransmission),
                this,
                [this, account, service](const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code,
                                         quint64) { onMessagesFailedTransmission(account, service, ids, code); });
    }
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
        if (!entry->run->ended)
            failRun(entry, QMailServiceAction::Status::ErrCancel, text);
        entry->run.reset();
    }
    failQueued(entry, QMailServiceAction::Status::ErrCancel, text);

    m_services.remove(account);
    delete entry;
    qMailLog(Messaging) << "MessageServer: removed the service of account" << account;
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

void MessageServer::onAccountsRemoved(const QMailAccountIdList &ids)
{
    for (const QMailAccountId &account : ids)
        removeService(account);
}

void MessageServer::timerEvent(QTimerEvent *event)
{
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (entry->timer.timerId() == event->timerId()) {
            onTimeout(entry);
            return;
        }
    }
    QObject::timerEvent(event);
}

void MessageServer::dispatch(QMailServiceAction *action, const QMailActionRequest &request)
{
    typedef QMailServiceAction::Status Status;

    if (request.type == QMailActionRequest::SearchMessages) {
        if (request.searchSpec == QMailSearchAction::Local)
            runLocalSearch(action, request);
        else
            startRemoteSearch(action, request);
        return;
    }

    Status::ErrorCode error = Status::ErrFrameworkFault;
    QString text;
    const QMailAccountId account = targetAccount(request, &error, &text);
    if (!account.isValid() && !text.isEmpty()) {
        failAction(action, error, text, request.accountId);
        return;
    }

    ServiceEntry *entry = entryFor(account);
    if (!entry || entry->removing) {
        failAction(action, Status::ErrFrameworkFault,
                   tr("No service for account %1").arg(account.toULongLong()), account);
        return;
    }
    if (request.type == QMailActionRequest::TransmitMessages) {
        if (!entry->service->hasSink()) {
            failAction(action, Status::ErrFrameworkFault,
                       tr("The service of account %1 cannot transmit").arg(account.toULongLong()), account);
            return;
        }
    } else if (!entry->service->hasSource()) {
        failAction(action, Status::ErrFrameworkFault,
                   tr("The service of account %1 has no source").arg(account.toULongLong()), account);
        return;
    }
    enqueue(entry, QueuedAction(action, request));
}

void MessageServer::cancel(QMailServiceAction *action)
{
    for (ServiceEntry *entry : qAsConst(m_services)) {
        for (int i = 0; i < entry->queue.size(); ++i) {
            if (entry->queue.at(i).key == action) {
                entry->queue.removeAt(i);
                failAction(action, QMailServiceAction::Status::ErrCancel, tr("Cancelled by request"), entry->account);
                return;
            }
        }
    }
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (entry->run && entry->run->queued.key == action && !entry->run->ended) {
            cancelRunning(entry, QMailServiceAction::Status::ErrCancel, tr("Cancelled by request"));
            return;
        }
    }
    // Nothing of it is held here any more (its service went away): end it all the same.
    failAction(action, QMailServiceAction::Status::ErrCancel, tr("Cancelled by request"), QMailAccountId());
}

void MessageServer::actionDestroyed(QMailServiceAction *action)
{
    for (ServiceEntry *entry : qAsConst(m_services)) {
        for (int i = entry->queue.size() - 1; i >= 0; --i) {
            if (entry->queue.at(i).key == action)
                entry->queue.removeAt(i);
        }
        if (!entry->run || entry->run->queued.key != action)
            continue;

        entry->run->queued.key = nullptr;
        entry->run->queued.action = nullptr;
        if (const QSharedPointer<SearchJob> &search = entry->run->queued.search) {
            // A search nobody waits for goes no further.
            search->key = nullptr;
            search->cancelled = true;
        }
        if (entry->removing)
            continue;
        // The service is still working for an action nobody waits for: cancel it, but not from
        // inside the client's destructor.
        const QMailAccountId account = entry->account;
        QMailMessageService *service = entry->service;
        const quint64 serial = entry->run->serial;
        QMetaObject::invokeMethod(
            this,
            [this, account, service, serial]() {
                ServiceEntry *current = entryFor(account, service);
                if (current && currentRun(current, serial))
                    cancelRunning(current, QMailServiceAction::Status::ErrCancel, tr("The action was deleted"));
            },
            Qt::QueuedConnection);
    }
}

QMailAccountId MessageServer::accountOfMessage(const QMailMessageId &id) const
{
    return QMailStore::instance()->messageMetaData(id).parentAccountId();
}

QMailAccountId MessageServer::targetAccount(const QMailActionRequest &request,
                                            QMailServiceAction::Status::ErrorCode *error, QString *text) const
{
    typedef QMailServiceAction::Status Status;

    QMailMessageId message;
    switch (request.type) {
    case QMailActionRequest::RetrieveMessages:
    case QMailActionRequest::FlagMessages:
    case QMailActionRequest::DeleteMessages:
        // Several accounts' messages go to the service of the first message's account.
        if (request.messageIds.isEmpty()) {
            *error = Status::ErrInvalidData;
            *text = tr("No messages given");
            return QMailAccountId();
        }
        message = request.messageIds.first();
        break;
    case QMailActionRequest::RetrieveMessageRange:
        message = request.messageId;
        break;
    case QMailActionRequest::RetrieveMessagePart:
    case QMailActionRequest::RetrieveMessagePartRange:
        message = request.location.containingMessageId();
        break;
    default:
        return request.accountId;
    }

    const QMailAccountId account = accountOfMessage(message);
    if (!account.isValid()) {
        *error = Status::ErrNonexistentMessage;
        *text = tr("Message %1 does not exist").arg(message.toULongLong());
    }
    return account;
}

void MessageServer::runLocalSearch(QMailServiceAction *action, const QMailActionRequest &request)
{
    // The stand-in store holds no message content: the body text cannot narrow a local search.
    QPointer<QMailServiceAction> guard(action);
    setActivity(action, QMailServiceAction::InProgress);
    if (!guard)
        return;
    const QMailMessageIdList ids = QMailStore::instance()->queryMessages(request.filter, request.sort);
    if (QMailSearchAction *search = qobject_cast<QMailSearchAction *>(action))
        addMatchingMessageIds(search, ids);
    if (guard)
        setActivity(action, QMailServiceAction::Successful);
}

void MessageServer::startRemoteSearch(QMailServiceAction *action, const QMailActionRequest &request)
{
    QSharedPointer<SearchJob> job(new SearchJob(action, request));
    for (ServiceEntry *entry : qAsConst(m_services)) {
        if (!entry->removing && entry->service->hasSource())
            job->remaining.append(entry->account);
    }
    if (forwardSearch(job))
        return;

    // No source to ask: the search found nothing.
    QPointer<QMailServiceAction> guard(action);
    setActivity(action, QMailServiceAction::InProgress);
    if (guard)
        setActivity(action, QMailServiceAction::Successful);
}

bool MessageServer::forwardSearch(const QSharedPointer<SearchJob> &job)
{
    if (!job->action)
        return false;
    while (!job->remaining.isEmpty()) {
        ServiceEntry *entry = entryFor(job->remaining.takeFirst());
        if (!entry || entry->removing || !entry->service->hasSource())
            continue;
        QueuedAction queued(job->action, job->request, job);
        queued.key = job->key;
        enqueue(entry, queued);
        return true;
    }
    return false;
}

void MessageServer::enqueue(ServiceEntry *entry, const QueuedAction &queued)
{
    entry->queue.append(queued);
    scheduleStart(entry);
}

void MessageServer::scheduleStart(ServiceEntry *entry)
{
    // Requests reach a service on an event-loop pass of their own: never inside the signal of a
    // service that has just completed, nor inside a client's call.
    if (entry->run || entry->removing || entry->startScheduled || entry->queue.isEmpty())
        return;
    entry->startScheduled = true;
    const QMailAccountId account = entry->account;
    QMetaObject::invokeMethod(this, [this, account]() { startNext(account); }, Qt::QueuedConnection);
}

void MessageServer::startNext(const QMailAccountId &account)
{
    ServiceEntry *entry = entryFor(account);
    if (!entry)
        return;
    entry->startScheduled = false;
    if (entry->run || entry->removing)
        return;

    while (!entry->queue.isEmpty()) {
        const QueuedAction next = entry->queue.takeFirst();
        if (!next.action)
            continue;

        QMailMessageService *service = entry->service;
        const quint64 serial = ++m_nextSerial;
        entry->run.reset(new RunningAction(serial, next));
        restartTimer(entry);

        // Each step below may re-enter the server (client slots, signals the service emits inside
        // its call), so the entry and the run are looked up again after it.
        setActivity(next.action, QMailServiceAction::InProgress);
        entry = entryFor(account, service);
        RunningAction *run = entry ? currentRun(entry, serial) : nullptr;
        if (!run)
            return;
        if (!run->queued.action) {
            release(entry);
            return;
        }

        const bool accepted = callService(service, next);
        entry = entryFor(account, service);
        run = entry ? currentRun(entry, serial) : nullptr;
        if (!run || accepted)
            return;
        if (!run->ended)
            failRun(entry, QMailServiceAction::Status::ErrNotImplemented,
                    tr("The service of account %1 does not support this request").arg(account.toULongLong()));
        release(entry);
        return;
    }
}

bool MessageServer::callService(QMailMessageService *service, const QueuedAction &queued)
{
    const QMailActionRequest &r = queued.request;
    if (r.type == QMailActionRequest::TransmitMessages)
        return service->sink().transmitMessages(transmitSelection(r.accountId));

    QMailMessageSource &source = service->source();
    switch (r.type) {
    case QMailActionRequest::RetrieveFolderList:
        return source.retrieveFolderList(r.accountId, r.folderId, r.descending);
    case QMailActionRequest::RetrieveMessageList:
        return source.retrieveMessageList(r.accountId, r.folderId, r.minimum, r.sort);
    case QMailActionRequest::RetrieveMessageLists:
        return source.retrieveMessageLists(r.accountId, r.folderIds, r.minimum, r.sort);
    case QMailActionRequest::RetrieveMessages:
        return source.retrieveMessages(r.messageIds, r.retrievalSpec);
    case QMailActionRequest::RetrieveMessagePart:
        return source.retrieveMessagePart(r.location);
    case QMailActionRequest::RetrieveMessageRange:
        return source.retrieveMessageRange(r.messageId, r.minimum);
    case QMailActionRequest::RetrieveMessagePartRange:
        return source.retrieveMessagePartRange(r.location, r.minimum);
    case QMailActionRequest::RetrieveAll:
        return source.retrieveAll(r.accountId);
    case QMailActionRequest::ExportUpdates:
        return source.exportUpdates(r.accountId);
    case QMailActionRequest::Synchronize:
        return source.synchronize(r.accountId);
    case QMailActionRequest::FlagMessages:
        return source.flagMessages(r.messageIds, r.setMask, r.unsetMask);
    case QMailActionRequest::DeleteMessages:
        return source.deleteMessages(r.messageIds);
    case QMailActionRequest::SearchMessages:
        return source.searchMessages(r.filter, r.bodyText, r.sort);
    case QMailActionRequest::ProtocolRequest:
        return source.protocolRequest(r.accountId, r.request, r.data);
    case QMailActionRequest::TransmitMessages:
        break;
    }
    return false;
}

QMailMessageIdList MessageServer::transmitSelection(const QMailAccountId &account) const
{
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey outbox =
        QMailMessageKey::parentAccountId(account) & QMailMessageKey::status(QMailMessage::Outbox);
    const QMailMessageIdList candidates = store->queryMessages(outbox);

    QMailMessageIdList ids;
    for (const QMailMessageId &id : candidates) {
        const QMailMessageMetaData metaData = store->messageMetaData(id);
        if (metaData.status() & QMailMessage::Trash)
            continue;
        if (metaData.customField(dontSendField) == QLatin1String("true"))
            continue;
        ids.append(id);
    }
    return ids;
}

MessageServer::ServiceEntry *MessageServer::entryFor(const QMailAccountId &account) const
{
    return m_services.value(account);
}

MessageServer::ServiceEntry *MessageServer::entryFor(const QMailAccountId &account,
                                                     QMailMessageService *service) const
{
    ServiceEntry *entry = m_services.value(account);
    return entry && entry->service == service ? entry : nullptr;
}

MessageServer::RunningAction *MessageServer::currentRun(ServiceEntry *entry, quint64 serial) const
{
    return entry->run && entry->run->serial == serial ? entry->run.get() : nullptr;
}

MessageServer::RunningAction *MessageServer::activeRun(const QMailAccountId &account, QMailMessageService *service,
                                                       const char *what) const
{
    ServiceEntry *entry = entryFor(account, service);
    if (!entry || !entry->run) {
        qMailLog(Messaging) << "MessageServer: ignoring" << what << "of the service of account" << account
                            << "while it runs no action";
        return nullptr;
    }
    return entry->run.get();
}

bool MessageServer::isTransmitRun(const RunningAction *run) const
{
    return run->queued.request.type == QMailActionRequest::TransmitMessages;
}

void MessageServer::restartTimer(ServiceEntry *entry)
{
    entry->timer.start(m_actionTimeout, this);
}

void MessageServer::onTimeout(ServiceEntry *entry)
{
    entry->timer.stop();
    if (!entry->run)
        return;

    const QMailAccountId account = entry->account;
    QMailMessageService *service = entry->service;
    const quint64 serial = entry->run->serial;
    const QString text = tr("The action timed out");
    qMailLog(Messaging) << "MessageServer: action on account" << account << "timed out";

    if (!entry->run->ended)
        failRun(entry, QMailServiceAction::Status::ErrTimeout, text);
    // The service may still be working on it; what it reports now reaches nobody.
    service->cancelOperation(QMailServiceAction::Status::ErrTimeout, text);
    entry = entryFor(account, service);
    if (entry && currentRun(entry, serial))
        release(entry);
}

void MessageServer::endRun(ServiceEntry *entry, QMailServiceAction::Activity activity)
{
    entry->run->ended = true;
    if (QMailServiceAction *action = entry->run->queued.action)
        setActivity(action, activity);
}

void MessageServer::failRun(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    entry->run->ended = true;
    failAction(entry->run->queued.action, code, text, entry->account);
}

void MessageServer::release(ServiceEntry *entry)
{
    entry->timer.stop();
    entry->run.reset();
    scheduleStart(entry);
}

void MessageServer::cancelRunning(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code,
                                  const QString &text)
{
    const QMailAccountId account = entry->account;
    QMailMessageService *service = entry->service;
    const quint64 serial = entry->run->serial;
    const QSharedPointer<SearchJob> search = entry->run->queued.search;

    bool endsItself = false;
    if (search) {
        // A Remote search is withdrawn at its source, which ends the action through its signals;
        // the services after this one are not asked any more.
        search->cancelled = true;
        endsItself = service->source().cancelSearch();
    } else {
        service->cancelOperation(code, text);
    }

    entry = entryFor(account, service);
    RunningAction *run = entry ? currentRun(entry, serial) : nullptr;
    if (!run || endsItself)
        return;
    if (!run->ended)
        failRun(entry, code, text);
    release(entry);
}

void MessageServer::failQueued(ServiceEntry *entry, QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    const QList<QueuedAction> queued = entry->queue;
    entry->queue.clear();
    for (const QueuedAction &item : queued)
        failAction(item.action, code, text, entry->account);
}

void MessageServer::onStatus(const QMailAccountId &account, QMailMessageService *service,
                             const QMailServiceAction::Status &status)
{
    RunningAction *run = activeRun(account, service, "a status");
    if (!run)
        return;
    if (run->ended) {
        qMailLog(Messaging) << "MessageServer: status" << int(status.errorCode) << status.text
                            << "after the action of account" << account << "ended";
        return;
    }
    restartTimer(entryFor(account, service));

    QPointer<QMailServiceAction> action = run->queued.action;
    if (status.errorCode != QMailServiceAction::Status::ErrNoError) {
        // The action fails now, but the service stays held until it completes (see the header).
        run->ended = true;
        if (action)
            setStatus(action, status);
        if (action)
            setActivity(action, QMailServiceAction::Failed);
        return;
    }
    if (action)
        setStatus(action, status);
}

void MessageServer::onProgress(const QMailAccountId &account, QMailMessageService *service, uint value, uint total)
{
    RunningAction *run = activeRun(account, service, "a progress");
    if (!run || run->ended)
        return;
    restartTimer(entryFor(account, service));
    if (QMailServiceAction *action = run->queued.action)
        setProgress(action, value, total);
}

void MessageServer::onConnectivity(const QMailAccountId &account, QMailMessageService *service,
                                   QMailServiceAction::Connectivity connectivity)
{
    RunningAction *run = activeRun(account, service, "a connectivity change");
    if (!run || run->ended)
        return;
    if (QMailServiceAction *action = run->queued.action)
        setConnectivity(action, connectivity);
}

void MessageServer::onActionCompleted(const QMailAccountId &account, QMailMessageService *service, bool success)
{
    RunningAction *run = activeRun(account, service, "a completion");
    if (!run)
        return;
    ServiceEntry *entry = entryFor(account, service);
    const quint64 serial = run->serial;

    if (!run->ended) {
        const QSharedPointer<SearchJob> search = run->queued.search;
        if (search && success && !search->cancelled && forwardSearch(search)) {
            // The search goes on at the next service; the client action stays InProgress.
            run->ended = true;
        } else {
            // A failure keeps the last status the service reported, error or not.
            endRun(entry, success ? QMailServiceAction::Successful : QMailServiceAction::Failed);
        }
    }
    // The client's slots may have re-entered the server while the activity changed.
    entry = entryFor(account, service);
    if (entry && currentRun(entry, serial))
        release(entry);
}

void MessageServer::onMatchingMessageIds(const QMailAccountId &account, QMailMessageService *service,
                                         const QMailMessageIdList &ids)
{
    RunningAction *run = activeRun(account, service, "matching message ids");
    if (!run || run->ended)
        return;
    if (QMailSearchAction *search = qobject_cast<QMailSearchAction *>(run->queued.action.data()))
        addMatchingMessageIds(search, ids);
}

void MessageServer::onProtocolResponse(const QMailAccountId &account, QMailMessageService *service,
                                       const QString &response, const QVariant &data)
{
    RunningAction *run = activeRun(account, service, "a protocol response");
    if (!run || run->ended)
        return;
    if (QMailProtocolAction *protocol = qobject_cast<QMailProtocolAction *>(run->queued.action.data()))
        deliver(protocol, [protocol, response, data] { emit protocol->protocolResponse(response, data); });
}

void MessageServer::onMessagesTransmitted(const QMailAccountId &account, QMailMessageService *service,
                                          const QMailMessageIdList &ids)
{
    // Accepted while the transmit action has already failed: the messages did leave, and the
    // store must say so.
    RunningAction *run = activeRun(account, service, "transmitted messages");
    if (!run || !isTransmitRun(run))
        return;
    if (!ids.isEmpty()) {
        QMailStore *store = QMailStore::instance();
        const QMailMessageKey key = QMailMessageKey::id(ids);
        store->updateMessagesMetaData(key, QMailMessage::Sent, true);
        store->updateMessagesMetaData(key, QMailMessage::Outbox, false);
    }
    if (QMailTransmitAction *transmit = qobject_cast<QMailTransmitAction *>(run->queued.action.data()))
        deliver(transmit, [transmit, ids] { emit transmit->messagesTransmitted(ids); });
}

void MessageServer::onMessagesFailedTransmission(const QMailAccountId &account, QMailMessageService *service,
                                                 const QMailMessageIdList &ids,
                                                 QMailServiceAction::Status::ErrorCode code)
{
    RunningAction *run = activeRun(account, service, "failed transmissions");
    if (!run || !isTransmitRun(run))
        return;
    if (QMailTransmitAction *transmit = qobject_cast<QMailTransmitAction *>(run->queued.action.data()))
        deliver(transmit, [transmit, ids, code] { emit transmit->messagesFailedTransmission(ids, code); });
}

void MessageServer::failAction(QMailServiceAction *action, QMailServiceAction::Status::ErrorCode code,
                               const QString &text, const QMailAccountId &account)
{
    if (!action)
        return;
    QPointer<QMailServiceAction> guard(action);
    setStatus(action, QMailServiceAction::Status(code, text, account, QMailFolderId(), QMailMessageId()));
    if (guard)
        setActivity(action, QMailServiceAction::Failed);
}
