#include "accountaction.h"
#include "daemoncall.h"
#include "pendinganswers.h"
#include "asdaemonrequest.h"
#include "daemonfixture.h"
#include "progressticker.h"
#include "requestscheduler.h"
#include "servedservice.h"
#include "storeaccount.h"
#include "zelservice.h"
#include "zelsource.h"

#include <asdbusinterface.h>
#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <memory>

namespace {

constexpr int maxInt = std::numeric_limits<int>::max();

} // namespace

// Every action of an account ends, and the next one runs, whatever the daemon does: a search
// or a repeated synchronisation that is cancelled, a synchronisation that the daemon runs of its
// own accord (which holds no action), a daemon that dies or restarts, a request that the daemon
// forgot, a progress count that runs away. Through the message server, against the stand-in
// daemon.
class tst_ActionEnds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void cancelledSearchFreesTheAccount();
    void cancelledRepeatSyncLeavesTheNextActionAlone();
    void daemonSyncLeavesTheAccountFree_data();
    void daemonSyncLeavesTheAccountFree();
    void daemonGoneFailsTheAction_data();
    void daemonGoneFailsTheAction();
    void requestFoundDeadHearsNothingMore();
    void progressStaysBelowItsTotal_data();
    void progressStaysBelowItsTotal();

private:
    bool waitForEnd(const QMailServiceAction &action);
    // A folder-list action that reaches the daemon as its call number `call` and succeeds with
    // the daemon request `request`: the account takes work again.
    bool folderListWorks(int call, int request);
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    QString folderSyncCall() const { return QStringLiteral("folderSync(%1)").arg(account.toULongLong()); }
    QString syncCall() const { return QStringLiteral("sync(%1)").arg(account.toULongLong()); }

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QPointer<ZelService> service;
    QMailAccountId account;
    QMailFolderId inbox;
};

void tst_ActionEnds::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_ActionEnds::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::ManualCompletion));
    QMailStore::instance()->clearContent();

    QMailAccountConfiguration config;
    account = addEmailAccount(config);
    QVERIFY(account.isValid());
    inbox = addAccountFolder(QStringLiteral("Inbox"), account);
    QVERIFY(inbox.isValid());

    QVERIFY(serveNewService(server, service, account));
}

void tst_ActionEnds::cleanup()
{
    server.reset();
    QVERIFY(service.isNull());
    daemon.dumpOutputIfFailed();
}

void tst_ActionEnds::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

bool tst_ActionEnds::waitForEnd(const QMailServiceAction &action)
{
    // Far below the message server's own timeout of 120 s, which a stuck action would meet.
    return ::waitForEnd(action, 10000);
}

bool tst_ActionEnds::folderListWorks(int call, int request)
{
    QMailRetrievalAction folders;
    folders.retrieveFolderList(account, QMailFolderId());
    if (!daemon.waitForCalls(call) || !daemon.completeRequest(request, 200) || !waitForEnd(folders))
        return false;
    return folders.activity() == QMailServiceAction::Successful && !service->isWorking();
}

void tst_ActionEnds::cancelledSearchFreesTheAccount()
{
    QMailSearchAction search;
    search.searchMessages(QMailMessageKey(), QStringLiteral("invoice"), QMailSearchAction::Remote);
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(search.activity(), QMailServiceAction::InProgress);

    // The daemon drops an aborted search without ever completing it.
    search.cancelOperation();
    QVERIFY(waitForEnd(search));
    QVERIFY(!service->isWorking());
    QVERIFY(folderListWorks(3, 2));

    const QStringList calls = daemon.calls();
    QVERIFY(calls.value(0).startsWith(QStringLiteral("searchMailbox(")));
    ZEL_COMPARE_CALLS(daemon, (QStringList{calls.value(0), QStringLiteral("abortRequest(1, 1030)"), folderSyncCall()}));
}

void tst_ActionEnds::cancelledRepeatSyncLeavesTheNextActionAlone()
{
    QMailRetrievalAction first;
    startAccountAction(first, account);
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.roundTrip());
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(first));

    // Inside the repeat window: answered locally, a little later. Cancelled before that.
    QMailRetrievalAction repeat;
    repeat.exportUpdates(account);
    QTRY_COMPARE(repeat.activity(), QMailServiceAction::InProgress);
    repeat.cancelOperation();
    QVERIFY(waitForEnd(repeat));
    QCOMPARE(repeat.status().errorCode, QMailServiceAction::Status::ErrCancel);

    QMailRetrievalAction folders;
    QSignalSpy progress(&folders, SIGNAL(progressChanged(uint,uint)));
    folders.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(2));
    // The first tick of the waiting timer comes long after the repeat's answer was due.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toUInt() > 0, 10000);
    QCOMPARE(folders.activity(), QMailServiceAction::InProgress);

    QVERIFY(daemon.completeRequest(2, 200));
    QVERIFY(waitForEnd(folders));
    QCOMPARE(folders.activity(), QMailServiceAction::Successful);
    ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), folderSyncCall()}));
}

void tst_ActionEnds::daemonSyncLeavesTheAccountFree_data()
{
    QTest::addColumn<int>("syncState");
    QTest::addColumn<bool>("completionAnnounced");

    QTest::newRow("still synchronising") << 2 << false;
    QTest::newRow("end announced before the next action") << 0 << true;
    // Never announced, but the daemon's sync information shows it over.
    QTest::newRow("sync information shows it over") << 0 << false;
}

void tst_ActionEnds::daemonSyncLeavesTheAccountFree()
{
    // A synchronisation that the daemon starts by itself opens no action in the message server
    // and holds the account in no way: the client's next action runs at once, reaches the
    // daemon, and ends by its own request alone.
    QFETCH(int, syncState);
    QFETCH(bool, completionAnnounced);

    QSignalSpy arrived(server.get(), SIGNAL(actionArrived(QMailServiceAction*)));
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 0));
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), syncState, 0));
    if (completionAnnounced)
        QVERIFY(daemon.emitSyncCompleted(account.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QVERIFY(!service->isWorking());

    QMailRetrievalAction folders;
    folders.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(folders.activity(), QMailServiceAction::InProgress);
    if (!completionAnnounced) {
        // The daemon's end of its own synchronisation is no end of the client's action.
        QVERIFY(daemon.emitSyncCompleted(account.toULongLong()));
        QVERIFY(daemon.roundTrip());
        QCOMPARE(folders.activity(), QMailServiceAction::InProgress);
        QCOMPARE(completed.count(), 0);
    }
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(folders));
    QCOMPARE(folders.activity(), QMailServiceAction::Successful);
    QCOMPARE(completed.count(), 1);
    QVERIFY(!service->isWorking());

    // Every action the server heard of was the client's.
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(arrived.first().at(0).value<QMailServiceAction *>(), &folders);
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_ActionEnds::daemonGoneFailsTheAction_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("restarted");
    QTest::addColumn<bool>("daemonSyncing");

    QTest::newRow("synchronisation, daemon killed") << "sync" << false << false;
    QTest::newRow("synchronisation, daemon restarted") << "sync" << true << false;
    QTest::newRow("search, daemon killed") << "search" << false << false;
    QTest::newRow("attachment download, daemon killed") << "attachment" << false << false;
    QTest::newRow("attachment download, daemon restarted") << "attachment" << true << false;
    // The daemon dies in the middle of a synchronisation of its own, which never ends.
    QTest::newRow("folder list during the daemon's own synchronisation, daemon killed")
        << "folders" << false << true;
}

void tst_ActionEnds::daemonGoneFailsTheAction()
{
    QFETCH(QString, operation);
    QFETCH(bool, restarted);
    QFETCH(bool, daemonSyncing);

    if (daemonSyncing) {
        QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 0));
        QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
        QVERIFY(daemon.roundTrip());
    }
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    std::unique_ptr<QMailServiceAction> action;
    if (operation == QLatin1String("folders")) {
        auto *retrieval = new QMailRetrievalAction;
        action.reset(retrieval);
        retrieval->retrieveFolderList(account, QMailFolderId());
    } else if (operation == QLatin1String("sync")) {
        auto *retrieval = new QMailRetrievalAction;
        action.reset(retrieval);
        startAccountAction(*retrieval, account);
    } else if (operation == QLatin1String("search")) {
        auto *search = new QMailSearchAction;
        action.reset(search);
        search->searchMessages(QMailMessageKey(), QStringLiteral("invoice"), QMailSearchAction::Remote);
    } else {
        QMailMessage message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(account);
        message.setParentFolderId(inbox);
        QVERIFY(QMailStore::instance()->addMessage(&message));
        auto *retrieval = new QMailRetrievalAction;
        action.reset(retrieval);
        QMailMessagePart::Location location(QStringLiteral("1.2"));
        location.setContainingMessageId(message.id());
        retrieval->retrieveMessagePart(location);
    }
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action->activity(), QMailServiceAction::InProgress);

    daemon.kill();
    if (restarted)
        QVERIFY(daemon.start());
    QVERIFY(waitForEnd(*action));
    QCOMPARE(action->activity(), QMailServiceAction::Failed);
    QCOMPARE(action->status().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QVERIFY(!service->isWorking());
    // The daemon's death ends the action once, whatever else the daemon was doing.
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);

    // The next action reaches whichever daemon owns the name now, without restarting anything.
    if (!restarted)
        QVERIFY(daemon.start());
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.clearCalls());
    QVERIFY(folderListWorks(1, 1));
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_ActionEnds::requestFoundDeadHearsNothingMore()
{
    QMailRetrievalAction folders;
    folders.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(folders.activity(), QMailServiceAction::InProgress);
    QPointer<AsDaemonRequest> request = service->findChild<AsDaemonRequest *>();
    QVERIFY(request);

    // The daemon forgot it: the liveness check ends the action, and the request with it.
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::id(0)));
    QVERIFY(!checkAndAnswer(service->scheduler(), service->daemonInterface()));
    QVERIFY(waitForEnd(folders));
    QCOMPARE(folders.activity(), QMailServiceAction::Successful);
    QTRY_VERIFY(request.isNull());

    // A new daemon reuses the identifier for another account's request: this account's
    // cancellation leaves it alone, and its completion reaches nothing here.
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QString()));
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));
    QVERIFY(daemon.emitRequestCompleted(200, account.toULongLong() + 1, 1));
    QTRY_COMPARE(relayed.count(), 1);
    QCOMPARE(completed.count(), 0);
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), QStringLiteral("isRequestAlive(1)")}));
}

void tst_ActionEnds::progressStaysBelowItsTotal_data()
{
    QTest::addColumn<int>("daemonCount");
    QTest::addColumn<int>("progress");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("expectedProgress");
    QTest::addColumn<int>("expectedTotal");
    QTest::addColumn<bool>("asksDaemon");

    QTest::newRow("daemon's count past the total") << 5001 << 500 << 1100 << 501 << 1100 << false;
    QTest::newRow("daemon's count at the largest number") << maxInt << 0 << 1000 << 1 << 1000 << false;
    QTest::newRow("total reached, daemon's count past it") << 5001 << 1000 << 1000 << 1001 << 1100 << true;
    QTest::newRow("total that cannot grow any more") << 0 << maxInt - 50 << maxInt - 50 << maxInt - 50 << maxInt - 50
                                                     << true;
}

void tst_ActionEnds::progressStaysBelowItsTotal()
{
    QFETCH(int, daemonCount);
    QFETCH(int, progress);
    QFETCH(int, total);

    QMailRetrievalAction folders;
    folders.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_VERIFY(service->isWorking());

    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, daemonCount));
    service->setProgress(progress, total);
    QVERIFY(QMetaObject::invokeMethod(service->progressTicker(), "tick"));
    QStringList expected{folderSyncCall()};
    QFETCH(bool, asksDaemon);
    // At the total the tick asks the daemon first and moves on with its answer.
    if (asksDaemon) {
        expected << QStringLiteral("isRequestAlive(1)");
        QVERIFY(daemon.waitForCalls(2));
        QVERIFY(daemon.roundTrip());
    }
    QFETCH(int, expectedProgress);
    QFETCH(int, expectedTotal);
    QTRY_COMPARE(service->progressTicker()->progress(), expectedProgress);
    QCOMPARE(service->progressTicker()->maxProgress(), expectedTotal);

    ZEL_COMPARE_CALLS(daemon, expected);
}

QTEST_GUILESS_MAIN(tst_ActionEnds)
#include "tst_actionends.moc"
