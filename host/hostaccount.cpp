/*
 * Fills the mail store with one account, its folders and its messages, and afterwards finds and
 * describes them. create() has to succeed first: it sets the account and outbox ids that the other
 * methods use. Commands name folders and messages by number, so create() insists that the store
 * numbers them 1, 2, 3 and so on, in the mailbox's order. Lookups give an invalid id when nothing
 * matches.
 */
#include "hostaccount.h"

#include "mailbox.h"

#include <zelconfigurationeditor.h>

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

namespace {

// Names both the account's service field and the service section of its configuration; the two
// have to agree.
const QString serviceKey = QStringLiteral("zelmail");
// Read by the plugin's flagging and deletion, where exactly "1" means the daemon is told.
const QString pushField = QStringLiteral("pushEnabled");
const int configurationVersion = 100;

} // namespace

// The order is fixed by the ids: the account before its folders, the folders before the standard
// folder settings and the messages. A failure returns at once and leaves in the store what was
// added so far.
bool HostAccount::create(const AccountDetails &details, QString *error)
{
    QMailAccount newAccount;
    newAccount.setName(QStringLiteral("ActiveSync (%1)").arg(details.email));
    newAccount.setMessageType(QMailMessage::Email);
    newAccount.setStatus(QMailAccount::Enabled | QMailAccount::MessageSource | QMailAccount::MessageSink
                         | QMailAccount::CanRetrieve | QMailAccount::CanTransmit | QMailAccount::CanSearchOnServer);
    newAccount.setCustomField(QStringLiteral("service"), serviceKey);
    newAccount.setCustomField(QStringLiteral("HostName"), details.server);
    newAccount.setCustomField(QStringLiteral("UserName"), details.userName);
    newAccount.setCustomField(pushField, details.push ? QStringLiteral("1") : QStringLiteral("0"));

    // The account record and this configuration are stored together by addAccount(). The editor
    // writes into config, so config has to be complete before that call.
    QMailAccountConfiguration config;
    config.addServiceConfiguration(serviceKey);
    ZelConfigurationEditor editor(&config);
    editor.setVersion(configurationVersion);
    editor.setType(QMailServiceConfiguration::SourceAndSink);
    editor.setMailUserName(details.userName);
    editor.setMailPassword(details.password);
    editor.setMailServer(details.server);
    editor.setMailPort(details.port);
    // Only two values are used here: 1 with SSL and 0 without.
    editor.setMailEncryption(details.ssl ? 1 : 0);
    editor.setMailDomain(details.domain);
    editor.setMailEmail(details.email);
    // The editor has no writer for this key (the form does not show it); the daemon may read it
    // alongside the account field above.
    editor.setValue(ZelConfigurationKey::pushEnabled, details.push ? QStringLiteral("1") : QStringLiteral("0"));

    QMailStore *store = QMailStore::instance();
    if (!store->addAccount(&newAccount, &config)) {
        *error = QStringLiteral("the store refused the account");
        return false;
    }
    // The store assigns the id while adding; before that newAccount has none. addFolder(),
    // addReceived() and addOutgoing() all read it from this member.
    account = newAccount.id();

    // The commands were checked against the mailbox's numbers before the store was opened: a
    // store that numbers otherwise would make them name other folders and messages.
    QMailFolderIdList folders;
    for (const QString &name : Mailbox::folderNames()) {
        folders.append(addFolder(name));
        // The list has just grown, so its size is the number expected: the first folder must be 1,
        // the second 2. A folder the store did not add has no valid id and fails here too.
        if (folders.last().toULongLong() != quint64(folders.size())) {
            *error = QStringLiteral("the store did not give folder %1 the number %2").arg(name).arg(folders.size());
            return false;
        }
    }
    // QMF lets nobody set a standard Outbox: outgoing messages are found by their Outbox status.
    outboxFolder = folders.at(1);
    // The positions follow Mailbox::folderNames(): inbox, outbox, sent, trash. Reordering those
    // names would give the folders wrong roles without any error here.
    const QMailFolderId inbox = folders.at(0);
    const QMailFolderId sent = folders.at(2);
    const QMailFolderId trash = folders.at(3);
    QMailFolder sentFolder(sent);
    sentFolder.setStatus(QMailFolder::Favourite, true);
    store->updateFolder(&sentFolder);

    // Read back from the store, so that the update builds on the record as it was stored.
    newAccount = QMailAccount(account);
    newAccount.setStandardFolder(QMailFolder::InboxFolder, inbox);
    newAccount.setStandardFolder(QMailFolder::SentFolder, sent);
    newAccount.setStandardFolder(QMailFolder::TrashFolder, trash);
    if (!store->updateAccount(&newAccount)) {
        *error = QStringLiteral("the store refused the account's standard folders");
        return false;
    }

    quint64 number = 0;
    // The mailbox counts folders from 1 and the list from 0, so a message with folder 1 goes to
    // folders.at(0).
    for (const Mailbox::Received &received : Mailbox::received()) {
        const QMailMessageId id = addReceived(folders.at(received.folder - 1), QLatin1String(received.subject), received.attachment);
        // Counts up before comparing, so the first message must be 1. The error text then uses the
        // number that was expected.
        if (id.toULongLong() != ++number) {
            *error = QStringLiteral("the store did not give message \"%1\" the number %2").arg(QLatin1String(received.subject)).arg(number);
            return false;
        }
    }
    return true;
}

// Makes a top-level folder, as the parent id is invalid. The result of adding is not looked at
// here; create() judges by the id.
QMailFolderId HostAccount::addFolder(const QString &name)
{
    QMailFolder folder(name, QMailFolderId(), account);
    folder.setDisplayName(name);
    QMailStore::instance()->addFolder(&folder);
    return folder.id();
}

// Stores a message as if it had just arrived, with a subject but no body. The attachment is a
// status mark only: no part is added to the message.
QMailMessageId HostAccount::addReceived(const QMailFolderId &folder, const QString &subject, bool attachment)
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(account);
    message.setParentFolderId(folder);
    message.setSubject(subject);
    message.setStatus(QMailMessage::Incoming | QMailMessage::New, true);
    if (attachment)
        message.setStatus(QMailMessage::HasAttachments, true);
    QMailStore::instance()->addMessage(&message);
    return message.id();
}

// Only stores the message; sending is left to whoever looks for it. The Outbox status is what
// outbox() searches by, so the message would not be found without it, even in the right folder.
QMailMessageId HostAccount::addOutgoing(const QString &subject)
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(account);
    message.setParentFolderId(outboxFolder);
    message.setSubject(subject);
    message.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox, true);
    QMailStore::instance()->addMessage(&message);
    return message.id();
}

// Goes by status and not by folder, across the whole account. Messages that also carry the Trash
// status are left out.
QMailMessageIdList HostAccount::outbox() const
{
    return QMailStore::instance()->queryMessages(QMailMessageKey::parentAccountId(account)
                                                 & QMailMessageKey::status(QMailMessage::Outbox)
                                                 & ~QMailMessageKey::status(QMailMessage::Trash));
}

// Takes a number or a display name, the name in any case: "1" and "inbox" can mean the same
// folder. Text that reads as a number is compared with ids only. The first match is returned.
QMailFolderId HostAccount::folder(const QString &text) const
{
    QMailStore *store = QMailStore::instance();
    const QMailFolderIdList folders = store->queryFolders(QMailFolderKey::parentAccountId(account));
    bool isNumber = false;
    const quint64 number = text.toULongLong(&isNumber, 10);
    for (const QMailFolderId &id : folders) {
        if (isNumber ? id.toULongLong() == number
                     : store->folder(id).displayName().compare(text, Qt::CaseInsensitive) == 0)
            return id;
    }
    return QMailFolderId();
}

// Messages are named by number only. The account is compared as well, so that the number of a
// message in another account gives an invalid id.
QMailMessageId HostAccount::message(const QString &text) const
{
    bool isNumber = false;
    const quint64 number = text.toULongLong(&isNumber, 10);
    if (!isNumber)
        return QMailMessageId();
    const QMailMessageId id(number);
    return QMailStore::instance()->messageMetaData(id).parentAccountId() == account ? id : QMailMessageId();
}

// One line such as "1 Inbox, 2 Outbox", or "none" when the account has no folders.
QString HostAccount::folderList() const
{
    QMailStore *store = QMailStore::instance();
    const QMailFolderIdList folders = store->queryFolders(QMailFolderKey::parentAccountId(account));
    QStringList words;
    for (const QMailFolderId &id : folders)
        words.append(QStringLiteral("%1 %2").arg(id.toULongLong()).arg(store->folder(id).displayName()));
    return words.isEmpty() ? QStringLiteral("none") : words.join(QStringLiteral(", "));
}

// Lists only the messages directly in this folder, each as its number and quoted subject, with
// "none" for an empty folder.
QString HostAccount::messageList(const QMailFolderId &folder) const
{
    QMailStore *store = QMailStore::instance();
    const QMailMessageIdList messages = store->queryMessages(QMailMessageKey::parentFolderId(folder));
    QStringList words;
    for (const QMailMessageId &id : messages)
        words.append(QStringLiteral("%1 \"%2\"").arg(id.toULongLong()).arg(store->messageMetaData(id).subject()));
    return words.isEmpty() ? QStringLiteral("none") : words.join(QStringLiteral(", "));
}

// Reads the store anew each time, so it shows the state at the moment of the call: first the
// folders, then a line for each message of the account.
QStringList HostAccount::describe() const
{
    QStringList lines;
    QMailStore *store = QMailStore::instance();
    lines.append(QStringLiteral("folders: ") + folderList());
    const QMailMessageIdList messages = store->queryMessages(QMailMessageKey::parentAccountId(account));
    for (const QMailMessageId &id : messages) {
        const QMailMessageMetaData message = store->messageMetaData(id);
        // Folder name and subject are filled in by one arg() call, so a "%3" inside a folder's
        // name is not mistaken for the subject's place.
        QString line = QStringLiteral("message %1 in %2: \"%3\"")
                           .arg(id.toULongLong())
                           .arg(store->folder(message.parentFolderId()).displayName(), message.subject());
        // The location has the form MESSAGE-SECTION, the same as in the session's "part 1-1.2", so
        // it can be copied into a part command.
        if (message.status() & QMailMessage::HasAttachments)
            line += QStringLiteral(", with an attachment at %1-%2").arg(id.toULongLong()).arg(Mailbox::attachmentSection());
        lines.append(line);
    }
    return lines;
}

// Prints the details as the caller gives them; only the account number is the host's own. For the
// password it says just whether one is set, so its text does not reach the output.
QStringList HostAccount::describeDetails(const AccountDetails &details) const
{
    return {QStringLiteral("account %1: user %2, server %3, port %4, %5, domain %6, e-mail %7, push %8, password %9")
                .arg(account.toULongLong())
                .arg(details.userName, details.server)
                .arg(details.port)
                .arg(details.ssl ? QStringLiteral("SSL") : QStringLiteral("no encryption"), details.domain,
                     details.email, details.push ? QStringLiteral("on") : QStringLiteral("off"),
                     details.password.isEmpty() ? QStringLiteral("not set") : QStringLiteral("set"))};
}
