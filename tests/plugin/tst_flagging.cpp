/*
 * Drives a ZelSource through a ZelService on a fresh store account and checks each request against
 * the local store, the signals emitted and the calls the daemon logged. init() creates no service:
 * a test calls setUpAccount() first, which sets the account and folder ids that addMessage() and
 * call() read. Spies are attached after that, as they need the service, and before the request, as
 * some paths complete inside the call. Automatic completion is off, so a daemon request stays open
 * until the test answers it.
 */
#include "daemonfixture.h"
#include "logcapture.h"
#include "zelservice.h"
#include "zelsource.h"

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailstore.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

// Flag changes and deletions: the local store first, then, on accounts with push enabled, a
// synchronisation of the folders concerned through the daemon.
class tst_Flagging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void nothingToFlag_data();
    void nothingToFlag();
    void readChangeWithPushSynchronisesFolders();
    void readChangeWithoutPushCompletesLocally_data();
    void readChangeWithoutPushCompletesLocally();
    void sentMessagesLeaveTheStore();
    void sentChangeWithReadAndPushIsSynchronisedInstead();
    void otherFlagsOnlyChangeTheStore();
    void deleteWithPush();
    void deleteWithoutPush();
    void deleteNothing();

private:
    void setUpAccount(const QString &push);
    QMailMessageId addMessage(const QMailFolderId &folder, quint64 status = 0);
    // The cast is unchecked and needs a live service, so this may be used only after
    // setUpAccount().
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    QString folderText(const QMailFolderId &id) const { return QString::number(id.toULongLong()); }
    QString call(const QStringList &folders) const;

    DaemonFixture daemon;
    // Null from init() until setUpAccount(), because the account, with its push setting, has to
    // exist before the service is built on it.
    std::unique_ptr<ZelService> service;
    std::unique_ptr<LogCapture> log;
    QMailAccountId account;
    QMailFolderId inbox;
    QMailFolderId archive;
    QMailFolderId trash;
};

void tst_Flagging::initTestCase()
{
    // One daemon serves the whole suite; init() only resets it between tests.
    QVERIFY(daemon.start());
}

void tst_Flagging::init()
{
    // Tests answer their first request as number 1, so they depend on this reset between them.
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(false));
    QMailStore::instance()->clearContent();
    log.reset(new LogCapture);
}

void tst_Flagging::cleanup()
{
    // The service goes before the log capture, so that anything it logs on its way out still has a
    // place to go. A test may leave its request unanswered, in which case the service is destroyed
    // here while waiting.
    service.reset();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Flagging::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

// Stores an account with three folders, then builds the service on it. A null push leaves the
// pushEnabled field out altogether, which is a different case from a field holding "0".
void tst_Flagging::setUpAccount(const QString &push)
{
    QMailStore *store = QMailStore::instance();
    QMailAccount newAccount;
    newAccount.setName(QStringLiteral("flags"));
    if (!push.isNull())
        newAccount.setCustomField(QStringLiteral("pushEnabled"), push);
    QMailAccountConfiguration config;
    QVERIFY(store->addAccount(&newAccount, &config));
    account = newAccount.id();

    QMailFolder inboxFolder(QStringLiteral("Inbox"), QMailFolderId(), account);
    QMailFolder archiveFolder(QStringLiteral("Archive"), QMailFolderId(), account);
    QMailFolder trashFolder(QStringLiteral("Trash"), QMailFolderId(), account);
    QVERIFY(store->addFolder(&inboxFolder));
    QVERIFY(store->addFolder(&archiveFolder));
    QVERIFY(store->addFolder(&trashFolder));
    inbox = inboxFolder.id();
    archive = archiveFolder.id();
    trash = trashFolder.id();
    // The account is stored in two steps: the folders need its id, and the standard folder needs
    // the id that addFolder() gave the trash folder. Without this setting deleteWithPush() would
    // have no trash folder to expect in the daemon's call.
    newAccount.setStandardFolder(QMailFolder::TrashFolder, trash);
    QVERIFY(store->updateAccount(&newAccount));

    service.reset(new ZelService(account));
}

// The status given replaces the whole status mask, so the default of 0 makes an unread message
// with no flags.
QMailMessageId tst_Flagging::addMessage(const QMailFolderId &folder, quint64 status)
{
    QMailMessage message;
    message.setParentAccountId(account);
    message.setParentFolderId(folder);
    // Numbered from the messages already stored: the first one in an empty store becomes uid-1,
    // the next uid-2. This stays unique as long as a test adds its messages before it removes any.
    message.setServerUid(QStringLiteral("uid-%1").arg(QMailStore::instance()->countMessages() + 1));
    message.setStatus(status);
    QMailStore::instance()->addMessage(&message);
    return message.id();
}

// Builds the text of the call expected in the daemon's log. Account 7 with folders 3 and 5 gives
// syncSpecificFolders(7, ["3", "5"], 0, 5). The comparison is textual, so the order of the folders
// counts.
QString tst_Flagging::call(const QStringList &folders) const
{
    QStringList quoted;
    for (const QString &folder : folders)
        quoted << QLatin1Char('"') + folder + QLatin1Char('"');
    return QStringLiteral("syncSpecificFolders(%1, [%2], 0, 5)").arg(account.toULongLong()).arg(quoted.join(QStringLiteral(", ")));
}

void tst_Flagging::nothingToFlag_data()
{
    QTest::addColumn<bool>("noMessages");
    QTest::addColumn<QString>("text");

    QTest::newRow("no messages") << true << QStringLiteral("No messages to flag");
    QTest::newRow("no flags") << false << QStringLiteral("No flags to be applied");
}

void tst_Flagging::nothingToFlag()
{
    QFETCH(bool, noMessages);
    QFETCH(QString, text);

    setUpAccount(QStringLiteral("1"));
    const QMailMessageId message = addMessage(inbox);
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    // Each row leaves out just one input: an empty list with a real flag, or a real message with
    // both masks zero. The refusal is reported inside the call, so the counts below need no
    // waiting.
    QVERIFY(!source().flagMessages(noMessages ? QMailMessageIdList() : QMailMessageIdList{message},
                                   noMessages ? QMailMessage::Read : 0, 0));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().text, text);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QCOMPARE(QMailStore::instance()->message(message).status(), quint64(0));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Flagging::readChangeWithPushSynchronisesFolders()
{
    setUpAccount(QStringLiteral("1"));
    // The archive comes first although the inbox was created first, and it comes twice. The
    // expected call thus tells order of first appearance from order of creation, and shows that
    // duplicates are dropped: three messages, two folders.
    const QMailMessageIdList ids{addMessage(archive), addMessage(inbox), addMessage(archive)};
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QSignalSpy flagged(&source(), SIGNAL(messagesFlagged(QMailMessageIdList)));

    QVERIFY(source().flagMessages(ids, QMailMessage::Read, 0));
    for (const QMailMessageId &id : ids)
        QVERIFY(QMailStore::instance()->message(id).status() & QMailMessage::Read);
    QCOMPARE(flagged.count(), 1);
    QCOMPARE(log->countMessaging({QStringLiteral("ZelSource::flagMessages: clientId added")}), 2);

    // Open until the daemon has synchronised both folders, named once each in order of first
    // appearance: nothing the call left for the event loop ends the action.
    QVERIFY(daemon.roundTrip());
    QCOMPARE(completed.count(), 0);
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, QStringList{call({folderText(archive), folderText(inbox)})});
}

void tst_Flagging::readChangeWithoutPushCompletesLocally_data()
{
    // All three rows count as push being off, "true" included; the tests that want push on use
    // "1".
    QTest::addColumn<QString>("push");
    QTest::newRow("push 0") << QStringLiteral("0");
    QTest::newRow("push true") << QStringLiteral("true");
    QTest::newRow("no push field") << QString();
}

void tst_Flagging::readChangeWithoutPushCompletesLocally()
{
    QFETCH(QString, push);

    setUpAccount(push);
    // The message starts as read and the call clears the flag, the opposite direction to the push
    // test above.
    const QMailMessageId message = addMessage(inbox, QMailMessage::Read);
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(source().flagMessages({message}, 0, QMailMessage::Read));
    QCOMPARE(QMailStore::instance()->message(message).status() & QMailMessage::Read, quint64(0));
    // Completed once control is back in the event loop, not inside the call.
    QCOMPARE(completed.count(), 0);
    // wait() sees only signals emitted after it starts, so a completion inside the call would make
    // it time out.
    QVERIFY(completed.wait());
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Flagging::sentMessagesLeaveTheStore()
{
    setUpAccount(QStringLiteral("1"));
    const QMailMessageIdList ids{addMessage(inbox, QMailMessage::Outbox), addMessage(inbox, QMailMessage::Outbox)};
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    // Setting Sent while clearing Outbox removes the messages instead of updating them, and even
    // with push on the daemon is not asked.
    QVERIFY(source().flagMessages(ids, QMailMessage::Sent, QMailMessage::Outbox));
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(ids)), 0);
    // No removal record is left, unlike after deleteMessages().
    QVERIFY(QMailStore::instance()->messageRemovalRecords(account).isEmpty());
    QCOMPARE(log->countMessaging({QStringLiteral("Deleting send message")}), 2);
    QVERIFY(completed.wait());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Flagging::sentChangeWithReadAndPushIsSynchronisedInstead()
{
    setUpAccount(QStringLiteral("1"));
    const QMailMessageId message = addMessage(inbox, QMailMessage::Outbox);
    // Adding Read to the same change makes the push path win: the message stays in the store and
    // its folder is synchronised.
    QVERIFY(source().flagMessages({message}, QMailMessage::Sent | QMailMessage::Read, QMailMessage::Outbox));
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(message)), 1);
    ZEL_COMPARE_CALLS(daemon, QStringList{call({folderText(inbox)})});
}

void tst_Flagging::otherFlagsOnlyChangeTheStore()
{
    setUpAccount(QStringLiteral("1"));
    const QMailMessageId message = addMessage(inbox);
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    // Push is on, but a change without the read flag is no reason to call the daemon.
    QVERIFY(source().flagMessages({message}, QMailMessage::Important, 0));
    QVERIFY(QMailStore::instance()->message(message).status() & QMailMessage::Important);
    QCOMPARE(completed.count(), 0);
    QVERIFY(completed.wait());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Flagging::deleteWithPush()
{
    setUpAccount(QStringLiteral("1"));
    const QMailMessageIdList ids{addMessage(inbox), addMessage(archive)};
    QSignalSpy deleted(&source(), SIGNAL(messagesDeleted(QMailMessageIdList)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(source().deleteMessages(ids));
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(ids)), 0);
    // One removal record for each deleted message.
    QCOMPARE(QMailStore::instance()->messageRemovalRecords(account).size(), 2);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.first().at(0).value<QMailMessageIdList>(), ids);
    QCOMPARE(completed.count(), 0);

    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    // The messages came from the inbox and the archive, yet only the trash folder is synchronised.
    ZEL_COMPARE_CALLS(daemon, QStringList{call({folderText(trash)})});
}

void tst_Flagging::deleteWithoutPush()
{
    setUpAccount(QStringLiteral("0"));
    const QMailMessageId message = addMessage(inbox);
    QSignalSpy deleted(&source(), SIGNAL(messagesDeleted(QMailMessageIdList)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(source().deleteMessages({message}));
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(message)), 0);
    QCOMPARE(QMailStore::instance()->messageRemovalRecords(account).size(), 1);
    // Completed inside the call, and no messagesDeleted on this path.
    QCOMPARE(completed.count(), 1);
    QCOMPARE(deleted.count(), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Flagging::deleteNothing()
{
    setUpAccount(QStringLiteral("1"));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    // An empty list is a success here and completes inside the call, whereas flagMessages() fails
    // on one.
    QVERIFY(source().deleteMessages({}));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// Provides the event loop, without a GUI, that the waiting checks above run on.
QTEST_GUILESS_MAIN(tst_Flagging)
#include "tst_flagging.moc"
