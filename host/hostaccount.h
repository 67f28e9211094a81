#ifndef HOSTACCOUNT_H
#define HOSTACCOUNT_H

#include <qmailid.h>

#include <QString>
#include <QStringList>

// The connection details of the host's account, as the options give them.
struct AccountDetails
{
    QString userName = QStringLiteral("demo");
    QString password;
    QString server = QStringLiteral("mail.example.com");
    int port = 443;
    bool ssl = true;
    QString domain = QStringLiteral("EXAMPLE");
    QString email = QStringLiteral("demo@example.com");
    bool push = true;
};

// The one "zelmail" account the host serves, with a small mailbox in the store: folders Inbox,
// Outbox, Sent (a favourite, so a transmission synchronises it), Trash and Projects, and four
// received messages. The connection details go in through the plugin's own configuration
// editor, so the account holds exactly what the settings form would have written.
class HostAccount
{
public:
    // Adds the account and its mailbox to the store; false with *error when the store refuses.
    bool create(const AccountDetails &details, QString *error);

    QMailAccountId id() const { return account; }

    // A folder by number or by name (case-insensitive); invalid when there is none.
    QMailFolderId folder(const QString &text) const;
    // A message of the account by number; invalid when there is none.
    QMailMessageId message(const QString &text) const;
    // A new message in the outbox.
    QMailMessageId addOutgoing(const QString &subject);
    // The account's messages waiting in the outbox.
    QMailMessageIdList outbox() const;

    // What the store holds, as retrieving shows it: "1 Inbox, 2 Outbox, ..." and, for a folder,
    // "1 \"Quarterly figures\", 2 ..." ("none" when it is empty).
    QString folderList() const;
    QString messageList(const QMailFolderId &folder) const;

    // The mailbox in lines: "folders: 1 Inbox, 2 Outbox, ...", then one line per message.
    QStringList describe() const;
    // The details as a user reads them; the password only as set or not.
    QStringList describeDetails(const AccountDetails &details) const;

private:
    QMailFolderId addFolder(const QString &name);
    QMailMessageId addReceived(const QMailFolderId &folder, const QString &subject, bool attachment);

    QMailAccountId account;
    QMailFolderId outboxFolder;
};

#endif
