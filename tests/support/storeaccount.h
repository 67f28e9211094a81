#ifndef STOREACCOUNT_H
#define STOREACCOUNT_H

#include <qmailfolder.h>
#include <qmailid.h>

#include <QList>
#include <QString>

#include <memory>

class MessageServer;
class QMailAccountConfiguration;
class QMailServiceAction;
class QSignalSpy;

// The accounts, folders, actions and service statuses of the suites that drive the plugin
// through the stand-in message server and its store.

// Adds the plugin's service to `config` as the source and the sink of its account, in the
// configuration version the settings editor writes.
bool addZelmailService(QMailAccountConfiguration &config);
// Adds an enabled email account with `config` to the store; `name` only when it is not null.
// An invalid id when the store refuses it.
QMailAccountId addEmailAccount(QMailAccountConfiguration &config, const QString &name = QString());
// Adds an account with the plugin's service whose daemon calls run out after `callTimeoutMs`
// (its "callTimeout"); an invalid id when the store refuses it.
QMailAccountId addZelmailAccount(const QString &name, int callTimeoutMs);
// Adds an outgoing message of `account` in `folder`, waiting in the Outbox; an invalid id when
// the store refuses it.
QMailMessageId addOutboxMessage(const QMailAccountId &account, const QMailFolderId &folder);
// Adds a top-level folder of `account` to the store; an invalid id when the store refuses it.
QMailFolderId addAccountFolder(const QString &name, const QMailAccountId &account);
// Makes `folder` the account's standard folder of that kind; false when the store refuses the
// update.
bool setStandardFolder(const QMailAccountId &account, QMailFolder::StandardFolder kind, const QMailFolderId &folder);

// A fresh stand-in message server in `server` that has loaded the plugin modules, as QMF's
// server does, and created the services of the store's accounts; false when no module loads
// or `account` gets no service.
bool startPluginServer(std::unique_ptr<MessageServer> &server, const QMailAccountId &account);

// Whether the action is over, whichever way it went.
bool hasEnded(const QMailServiceAction &action);
// Runs the event loop until the action is over; false when it is not by `timeoutMs`. The bound
// only keeps a stuck action from hanging the suite; it measures nothing.
bool waitForEnd(const QMailServiceAction &action, int timeoutMs);
// The error codes, other than 0, of the statuses that a spy on a service's
// statusChanged(QMailServiceAction::Status) recorded, in their order.
QList<int> reportedErrors(const QSignalSpy &statusChanged);

#endif
