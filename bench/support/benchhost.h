#ifndef BENCHHOST_H
#define BENCHHOST_H

#include "daemonfixture.h"

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QObject>

#include <functional>
#include <memory>

class MessageServer;
class QMailMessageService;

// The plugin as the field runs it: the stand-in message server loads the plugin module and
// serves one enabled "zelmail" account (push on, so flag changes reach the daemon), against the
// stand-in daemon on this process's session bus, which completes every request at once. The
// plugin's trace log is switched off, as QMF release builds compile it out.
class BenchHost : public QObject
{
    Q_OBJECT

public:
    explicit BenchHost(QObject *parent = nullptr);
    ~BenchHost() override;

    // False, with a message on standard error, when the daemon or the plugin cannot be had.
    // start() is startDaemon() and then startServer().
    bool start();
    // The daemon and the account in the store, no message server yet.
    bool startDaemon();
    // The message server with the plugin, serving the account (and any other account added);
    // with createServices false, it has loaded the plugin but serves no account yet.
    bool startServer(bool createServices = true);
    // Deletes the account's service, or creates it again (createService() creates the services
    // of every account that has none).
    bool removeService();
    bool removeService(const QMailAccountId &account);
    bool createService();

    // Adds another enabled "zelmail" account (push on) with its Inbox and Outbox; a callTimeout
    // above 0 is stored in its configuration. An invalid id when the store refuses it.
    QMailAccountId addAccount(const QString &name, int callTimeout = 0, QMailFolderId *inbox = nullptr,
                              QMailFolderId *outbox = nullptr);

    QMailAccountId account() const { return m_account; }
    QMailFolderId inbox() const { return m_inbox; }
    QMailFolderId outbox() const { return m_outbox; }
    DaemonFixture &daemon() { return m_daemon; }
    QMailMessageService *service() const;
    MessageServer *server() const { return m_server.get(); }

    // Has the daemon complete a request it holds, without waiting for the control's answer: the
    // daemon emits requestCompleted as it handles the message.
    void completeWithoutWaiting(int request, int code);

    // Starts the action with `start` and runs the event loop until it has ended; false when it
    // failed or did not end within the timeout.
    bool runAction(QMailServiceAction &action, const std::function<void()> &start, int timeoutMs = 60000);

    // Adds count messages to the account's inbox (outbox = false) or, with the Outbox status,
    // to its outbox folder; returns their ids.
    QMailMessageIdList addMessages(int count, bool outbox);
    // The same for another account's folder (addAccount()).
    QMailMessageIdList addMessagesTo(const QMailAccountId &account, const QMailFolderId &folder, int count,
                                     bool outbox);
    // Adds count incoming messages to the given folders of the account in turn, the first to
    // folders[0]; returns their ids.
    QMailMessageIdList addMessagesTo(int count, const QMailFolderIdList &folders);
    // Adds count folders to the account; returns their ids.
    QMailFolderIdList addFolders(int count);
    // Removes every message of the account.
    void removeMessages();

private:
    QMailMessageIdList addTo(const QMailAccountId &account, int count, const QMailFolderIdList &folders,
                             bool outbox);

    DaemonFixture m_daemon;
    std::unique_ptr<MessageServer> m_server;
    QMailAccountId m_account;
    QMailFolderId m_inbox;
    QMailFolderId m_outbox;
};

// Switches the plugin's trace off as a device does: the plugin's build asks for QMF's logging,
// and QMF's settings ("[LogCategories] Messaging=0") turn it off, so that no statement is even
// evaluated. The benchmark's settings live in a directory of its own, for the process's life.
void benchTraceOff();

// Runs the event loop until done() holds or the timeout passes; returns done().
bool benchWaitFor(const std::function<bool()> &done, int timeoutMs = 60000);

#endif
