/*
 * Fills the mail store for the plugin suites, starts a server on it and reads how actions ended.
 * The functions that add or change something in the store share QMailStore::instance(), so an id
 * one returns can be passed to the next. A configuration is completed before its account is added,
 * since the store takes both in one call. Accounts have to be stored before startPluginServer()
 * creates services for them.
 */
#include "storeaccount.h"

#include <messageserver.h>

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailserviceaction.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QSignalSpy>
#include <QTest>

bool addZelmailService(QMailAccountConfiguration &config)
{
    if (!config.addServiceConfiguration(QStringLiteral("zelmail")))
        return false;
    // Works on `config` itself, so the settings below outlive this local object.
    QMailServiceConfiguration serviceConfig(&config, QStringLiteral("zelmail"));
    serviceConfig.setType(QMailServiceConfiguration::SourceAndSink);
    serviceConfig.setVersion(100);
    return true;
}

QMailAccountId addEmailAccount(QMailAccountConfiguration &config, const QString &name)
{
    QMailAccount account;
    // An empty but non-null name is still set.
    if (!name.isNull())
        account.setName(name);
    account.setMessageType(QMailMessage::Email);
    account.setStatus(QMailAccount::Enabled, true);
    // The store writes the new id into `account`, so id() is read only after success.
    if (!QMailStore::instance()->addAccount(&account, &config))
        return QMailAccountId();
    return account.id();
}

QMailFolderId addAccountFolder(const QString &name, const QMailAccountId &account)
{
    QMailFolder folder(name, QMailFolderId(), account);
    if (!QMailStore::instance()->addFolder(&folder))
        return QMailFolderId();
    return folder.id();
}

bool setStandardFolder(const QMailAccountId &account, QMailFolder::StandardFolder kind, const QMailFolderId &folder)
{
    QMailStore *store = QMailStore::instance();
    // This is a copy: the change reaches the store only through updateAccount().
    QMailAccount updated = store->account(account);
    updated.setStandardFolder(kind, folder);
    return store->updateAccount(&updated);
}

bool hasEnded(const QMailServiceAction &action)
{
    return action.activity() == QMailServiceAction::Successful || action.activity() == QMailServiceAction::Failed;
}

bool waitForEnd(const QMailServiceAction &action, int timeoutMs)
{
    // The condition is tested before any waiting, so an action already over returns at once.
    return QTest::qWaitFor([&action] { return hasEnded(action); }, timeoutMs);
}

QList<int> reportedErrors(const QSignalSpy &statusChanged)
{
    QList<int> errors;
    for (const QList<QVariant> &arguments : statusChanged) {
        // Repeats are kept: codes 0, 401, 0, 401 give 401, 401.
        const int code = int(arguments.at(0).value<QMailServiceAction::Status>().errorCode);
        if (code != 0)
            errors << code;
    }
    return errors;
}

QMailAccountId addZelmailAccount(const QString &name, int callTimeoutMs)
{
    QMailAccountConfiguration config;
    if (!addZelmailService(config))
        return QMailAccountId();
    // Needs the service section added above, and must precede addEmailAccount(), which stores
    // `config`. The number is kept as text: 300 becomes "300".
    QMailServiceConfiguration(&config, QStringLiteral("zelmail"))
        .setValue(QStringLiteral("callTimeout"), QString::number(callTimeoutMs));
    return addEmailAccount(config, name);
}

QMailMessageId addOutboxMessage(const QMailAccountId &account, const QMailFolderId &folder)
{
    QMailMessage message;
    message.setParentAccountId(account);
    message.setParentFolderId(folder);
    message.setSubject(QStringLiteral("reply"));
    message.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox, true);
    if (!QMailStore::instance()->addMessage(&message))
        return QMailMessageId();
    return message.id();
}

bool startPluginServer(std::unique_ptr<MessageServer> &server, const QMailAccountId &account)
{
    // The new server is constructed before reset() deletes the previous one, so both exist
    // briefly.
    server.reset(new MessageServer);
    if (server->loadPlugins() < 1)
        return false;
    server->createServices();
    return server->service(account) != nullptr;
}
