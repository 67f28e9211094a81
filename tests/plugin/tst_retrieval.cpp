/*
 * Runs the folder-list and message-list operations of a service's source against a running daemon
 * and compares the calls the daemon recorded, the status and completion signals and the log lines.
 * One daemon and one stored account serve the whole suite, while the daemon's state, the service
 * and the log capture are renewed for each test and data row. Requests stay open until a test
 * completes them by identifier, so a test can look at the working state first and then choose the
 * result code. The spies have to exist before the operation is called, because the status text is
 * checked as soon as it returns.
 */
#include "daemonfixture.h"
#include "logcapture.h"
#include "serviceaccount.h"
#include "zelservice.h"
#include "zelsource.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;

} // namespace

// Folder-list and message-list retrieval: which daemon call each operation makes, with which
// arguments and status text, and that the request layer ends the action.
class tst_Retrieval : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void folderListIgnoresItsArguments_data();
    void folderListIgnoresItsArguments();
    void messageListOfOneFolder_data();
    void messageListOfOneFolder();
    void messageListOfInvalidFolderIsAFullSync();
    void messageListsPassFoldersAsGiven_data();
    void messageListsPassFoldersAsGiven();
    void refusedCallStillReturnsTrue();

private:
    // The cast is unchecked and the reference belongs to the current service, so use it only
    // between init() and cleanup().
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    QString statusText(const QSignalSpy &spy) const;

    DaemonFixture daemon;
    std::unique_ptr<ZelService> service;
    std::unique_ptr<LogCapture> log;
    // Never set back between tests: a test that advances it leaves the later time to those that
    // follow.
    qint64 now = 1'700'000'000'000;
};

void tst_Retrieval::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    // Set before any _data() function runs, so the rows can build their expected calls from it. If
    // a check above fails, QTest runs no test at all, and the initial 0 is never used.
    accountNumber = account.toULongLong();
}

void tst_Retrieval::init()
{
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(false));
    log.reset(new LogCapture);
    service.reset(new ZelService(QMailAccountId(accountNumber)));
    // The lambda reads the member at each call, so changing now moves the time for a service that
    // already exists.
    source().setClock([this] { return now; });
}

void tst_Retrieval::cleanup()
{
    // The log is created before the service and released after it, so it is there for the
    // service's whole life.
    service.reset();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Retrieval::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

QString tst_Retrieval::statusText(const QSignalSpy &spy) const
{
    // Without a signal this gives an empty text, so the caller's comparison fails normally instead
    // of first() being called on an empty list.
    return spy.isEmpty() ? QString() : spy.first().at(0).value<QMailServiceAction::Status>().text;
}

void tst_Retrieval::folderListIgnoresItsArguments_data()
{
    QTest::addColumn<QMailFolderId>("folder");
    QTest::addColumn<bool>("descending");

    QTest::newRow("no folder") << QMailFolderId() << true;
    QTest::newRow("a folder, ascending") << QMailFolderId(12) << false;
}

void tst_Retrieval::folderListIgnoresItsArguments()
{
    QFETCH(QMailFolderId, folder);
    QFETCH(bool, descending);

    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().retrieveFolderList(QMailAccountId(accountNumber), folder, descending));
    QCOMPARE(statusText(status), QStringLiteral("retrieving folder list"));
    QVERIFY(log->hasMessaging(QStringLiteral("result = ")));
    QVERIFY(service->isWorking());

    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    // Both rows expect the same call: neither folder 12 nor the sort direction appears in it.
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(%1)").arg(accountNumber)});
}

void tst_Retrieval::messageListOfOneFolder_data()
{
    QTest::addColumn<uint>("minimum");
    // The u suffix matters: QTest checks each value against the column's type at run time, and a
    // plain 0 would be an int.
    QTest::newRow("minimum 0") << 0u;
    QTest::newRow("minimum 500") << 500u;
}

void tst_Retrieval::messageListOfOneFolder()
{
    QFETCH(uint, minimum);

    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().retrieveMessageList(QMailAccountId(accountNumber), QMailFolderId(12), minimum, QMailMessageSortKey()));
    QCOMPARE(statusText(status), QStringLiteral("retrieving messages list"));
    QCOMPARE(log->countMessaging({QStringLiteral("retrieving messages list for folder"), QStringLiteral("12")}), 1);

    // The code decides how the action ends: 401 gives false here, where 200 gives true for the
    // folder list.
    QVERIFY(daemon.completeRequest(1, 401));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    // Minimum 0 and minimum 500 both lead to the final arguments 0, 0, so the minimum does not
    // reach the daemon.
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("syncSpecificFolders(%1, [\"12\"], 0, 0)").arg(accountNumber)});
}

void tst_Retrieval::messageListOfInvalidFolderIsAFullSync()
{
    // A full synchronisation that has just succeeded opens the duplicate window.
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().retrieveAll(QMailAccountId(accountNumber)));
    // The sync has to be with the daemon before identifier 1 can be completed.
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);

    now += 1000;
    QVERIFY(source().retrieveMessageList(QMailAccountId(accountNumber), QMailFolderId(), 0, QMailMessageSortKey()));
    QVERIFY(log->hasMessaging(QStringLiteral("folder id is invalid. Retrieving all messages")));
    QVERIFY(log->hasMessaging(QStringLiteral("doublet sync request, ignoring (emulating)")));
    // Nobody completes a second request here, so this completion comes from the plugin itself. The
    // count of 2 is the real sync plus the emulated one.
    QTRY_COMPARE(completed.count(), 2);
    QCOMPARE(completed.last().at(0).toBool(), true);
    // One recorded sync for two operations shows that the second never reached the daemon.
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("sync(%1)").arg(accountNumber)});
}

void tst_Retrieval::messageListsPassFoldersAsGiven_data()
{
    QTest::addColumn<QMailFolderIdList>("folders");
    QTest::addColumn<QString>("expectedCall");

    // An empty list is still sent, as [], and is not turned into a full sync.
    QTest::newRow("no folders") << QMailFolderIdList() << QStringLiteral("syncSpecificFolders(%1, [], 30, 0)").arg(accountNumber);
    // Order and duplicates survive, and the invalid identifier goes out as "0": 7, 12, 7, invalid
    // becomes "7", "12", "7", "0".
    QTest::newRow("a folder twice and an invalid one")
        << QMailFolderIdList{QMailFolderId(7), QMailFolderId(12), QMailFolderId(7), QMailFolderId()}
        << QStringLiteral("syncSpecificFolders(%1, [\"7\", \"12\", \"7\", \"0\"], 30, 0)").arg(accountNumber);
}

void tst_Retrieval::messageListsPassFoldersAsGiven()
{
    QFETCH(QMailFolderIdList, folders);
    QFETCH(QString, expectedCall);

    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    // The minimum of 20 is not what the daemon sees, as the expected calls carry 30. The request
    // is left open, and cleanup() destroys the service with it pending.
    QVERIFY(source().retrieveMessageLists(QMailAccountId(accountNumber), folders, 20, QMailMessageSortKey()));
    QVERIFY(log->hasMessaging(QStringLiteral("retrieving messages list for folders in account")));
    // No status text of its own.
    QCOMPARE(status.count(), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList{expectedCall});
}

void tst_Retrieval::refusedCallStillReturnsTrue()
{
    // The reply has to be scripted before the operation makes its call.
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::refuse()));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().retrieveFolderList(QMailAccountId(accountNumber), QMailFolderId(), true));
    // The refusal comes with the daemon's answer, after the operation has returned.
    QCOMPARE(completed.count(), 0);
    // No completeRequest() is needed: the refusal alone ends the action, with false.
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QCOMPARE(log->countMessaging({QStringLiteral("result = ")}), 1);
    // A refused call is recorded like any other, and the single entry also shows that it was not
    // tried again.
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(%1)").arg(accountNumber)});
}

QTEST_GUILESS_MAIN(tst_Retrieval)
#include "tst_retrieval.moc"
