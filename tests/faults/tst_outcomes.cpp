#include "daemonfixture.h"
#include "storeaccount.h"

#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

// QMF's codes by name: its generations number them differently.
using Status = QMailServiceAction::Status;

namespace {

// The account's "callTimeout": far above what a call takes, small enough that a call that is
// never answered does not hold the suite long.
constexpr int CallTimeoutMs = 1000;
// Every action here ends well within this however it goes; it bounds the wait, it measures
// nothing.
constexpr int EndBoundMs = 15000;

}

// How an action ends, through the message server and against the stand-in daemon: one outcome
// for each daemon code, the first failure's code for an action with several requests, the code
// QMF cancelled with, completions under identifiers the plugin never received, liveness answers
// that are no "alive", and a synchronisation that the daemon started by itself, which ends
// nothing of the client's.
class tst_Outcomes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstFailureFailsTheTransmission_data();
    void firstFailureFailsTheTransmission();
    void firstFailureFailsTheDownloads_data();
    void firstFailureFailsTheDownloads();
    void oneOutcomePerCode_data();
    void oneOutcomePerCode();
    void cancelledWithQmfsCode_data();
    void cancelledWithQmfsCode();
    void completionUnderAForeignIdentifier_data();
    void completionUnderAForeignIdentifier();
    void livenessAnswerThatIsNoAlive();
    void daemonSyncEndsNoClientAction_data();
    void daemonSyncEndsNoClientAction();
    void serverTimeoutLeavesNothingWaiting_data();
    void serverTimeoutLeavesNothingWaiting();

private:
    void startServer();
    QMailMessageId addOutgoing();
    QString sendCall(const QMailMessageId &id) const;
    QString sentFolderCall() const;

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QMailAccountId account;
    QMailFolderId inbox;
    QMailFolderId sent;
};

void tst_Outcomes::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_Outcomes::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::AutoCompletion));
    QMailStore *store = QMailStore::instance();
    store->clearContent();
    account = addZelmailAccount(QStringLiteral("exchange"), CallTimeoutMs);
    QVERIFY(account.isValid());
    inbox = addAccountFolder(QStringLiteral("Inbox"), account);
    sent = addAccountFolder(QStringLiteral("Sent"), account);
    QVERIFY(setStandardFolder(account, QMailFolder::SentFolder, sent));
    // A favourite: a transmission is followed by a synchronisation of it (a second request).
    QMailFolder sentFolder(sent);
    sentFolder.setStatus(QMailFolder::Favourite, true);
    QVERIFY(store->updateFolder(&sentFolder));
}

void tst_Outcomes::cleanup()
{
    server.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Outcomes::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

void tst_Outcomes::startServer()
{
    QVERIFY(startPluginServer(server, account));
}

QMailMessageId tst_Outcomes::addOutgoing()
{
    return addOutboxMessage(account, inbox);
}

QString tst_Outcomes::sendCall(const QMailMessageId &id) const
{
    return QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(id.toULongLong());
}

QString tst_Outcomes::sentFolderCall() const
{
    return QStringLiteral("syncSpecificFolders(%1, [\"%2\"], 0, 0)").arg(account.toULongLong()).arg(sent.toULongLong());
}

void tst_Outcomes::firstFailureFailsTheTransmission_data()
{
    QTest::addColumn<ScriptedReply>("send");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("send completes with 401") << ScriptedReply::fresh().completeWith(401) << int(Status::ErrLoginFailed);
    QTest::newRow("send refused") << ScriptedReply::refuse() << int(Status::ErrConfiguration);
}

void tst_Outcomes::firstFailureFailsTheTransmission()
{
    // Every send failed; the Sent folder's synchronisation after them succeeds. The last
    // report must not turn the transmission into a success.
    QFETCH(ScriptedReply, send);
    QFETCH(int, errorCode);
    const QMailMessageId message = addOutgoing();
    QVERIFY(daemon.scriptReply(QStringLiteral("sendMail"), send));
    startServer();

    QMailTransmitAction action;
    QSignalSpy failed(&action, SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode)));
    action.transmitMessages(account);
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(int(action.status().errorCode), errorCode);
    // The message's own report stays as it was.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).value<QMailMessageIdList>(), QMailMessageIdList{message});
    QCOMPARE(int(failed.first().at(1).value<QMailServiceAction::Status::ErrorCode>()), errorCode);
    QVERIFY(QMailStore::instance()->messageMetaData(message).status() & QMailMessage::Outbox);
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(message), sentFolderCall()}));
}

void tst_Outcomes::firstFailureFailsTheDownloads_data()
{
    QTest::addColumn<ScriptedReply>("first");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("first completes with 401") << ScriptedReply::fresh().completeWith(401) << int(Status::ErrLoginFailed);
    QTest::newRow("first completes with 500") << ScriptedReply::fresh().completeWith(500) << int(Status::ErrInternalServer);
    QTest::newRow("first refused") << ScriptedReply::refuse() << int(Status::ErrConfiguration);
}

void tst_Outcomes::firstFailureFailsTheDownloads()
{
    // Two downloads in one action; the first fails, the second, reported last, succeeds.
    QFETCH(ScriptedReply, first);
    QFETCH(int, errorCode);
    QMailMessageIdList ids;
    for (int i = 0; i < 2; ++i) {
        QMailMessage message;
        message.setParentAccountId(account);
        message.setParentFolderId(inbox);
        message.setStatus(QMailMessage::Incoming, true);
        QVERIFY(QMailStore::instance()->addMessage(&message));
        ids.append(message.id());
    }
    QVERIFY(daemon.setAutoCompletion(true, 200));
    QVERIFY(daemon.scriptReply(QStringLiteral("downloadMessage"), first));
    startServer();

    QMailRetrievalAction action;
    action.retrieveMessages(ids, QMailRetrievalAction::Content);
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(int(action.status().errorCode), errorCode);
    QCOMPARE(daemon.calls().size(), 2);
}

void tst_Outcomes::oneOutcomePerCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("errorCode");
    QTest::newRow("-1000") << -1000 << false << int(Status::ErrConfiguration);
    QTest::newRow("4001") << 4001 << true << 0;
    QTest::newRow("200") << 200 << true << 0;
}

void tst_Outcomes::oneOutcomePerCode()
{
    QFETCH(int, code);
    QFETCH(bool, success);
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::fresh().completeWith(code)));
    startServer();
    QMailMessageService *service = server->service(account);
    QSignalSpy activities(service, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy completions(service, SIGNAL(actionCompleted(bool)));

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), success ? QMailServiceAction::Successful : QMailServiceAction::Failed);
    QTEST(int(action.status().errorCode), "errorCode");
    // The service says the same thing both ways: no success of the waiting state before a
    // failed completion, or the reverse.
    QCOMPARE(completions.count(), 1);
    QCOMPARE(completions.first().at(0).toBool(), success);
    bool saidSuccessful = false;
    for (const QList<QVariant> &activity : qAsConst(activities))
        saidSuccessful = saidSuccessful
            || activity.at(0).value<QMailServiceAction::Activity>() == QMailServiceAction::Successful;
    QCOMPARE(saidSuccessful, success);
}

void tst_Outcomes::cancelledWithQmfsCode_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("ErrCancel") << int(QMailServiceAction::Status::ErrCancel);
    QTest::newRow("ErrTimeout, the server's timeout") << int(QMailServiceAction::Status::ErrTimeout);
    QTest::newRow("ErrInternalStateReset, services removed")
        << int(QMailServiceAction::Status::ErrInternalStateReset);
}

void tst_Outcomes::cancelledWithQmfsCode()
{
    // The message server cancels its services' actions with codes of its own, not only with
    // ErrCancel; the client must learn the code it cancelled with.
    QFETCH(int, code);
    QVERIFY(daemon.setAutoCompletion(false));
    startServer();
    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);

    QMailMessageService *service = server->service(account);
    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrorCode(code), QStringLiteral("by the server")));
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(int(action.status().errorCode), code);
}

void tst_Outcomes::completionUnderAForeignIdentifier_data()
{
    QTest::addColumn<int>("identifier");
    QTest::newRow("-2, the plugin's mark of a request not run yet") << -2;
    QTest::newRow("-1") << -1;
    QTest::newRow("one never handed out") << 999;
}

void tst_Outcomes::completionUnderAForeignIdentifier()
{
    // While the send runs, a completion that names no request of the plugin's arrives; the
    // Sent folder's synchronisation, still waiting in the second queue, must not take it.
    QFETCH(int, identifier);
    QVERIFY(daemon.setAutoCompletion(false));
    const QMailMessageId message = addOutgoing();
    startServer();
    QMailTransmitAction action;
    action.transmitMessages(account);
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);

    QVERIFY(daemon.emitRequestCompleted(401, account.toULongLong(), identifier));
    QVERIFY(daemon.roundTrip());
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    QVERIFY(daemon.setAutoCompletion(true, 0));
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(message), sentFolderCall()}));
}

void tst_Outcomes::livenessAnswerThatIsNoAlive()
{
    // At the end of its estimate the waiting timer asks whether the request lives (the
    // daemon's count, just short of the total, brings that end on the second tick); -1 is the
    // daemon's refusal, not "alive": the action must end instead of waiting for good.
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::id(-1)));
    startServer();
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 999));
    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, Status::ErrConfiguration);
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("folderSync(%1)").arg(account.toULongLong()),
                                           QStringLiteral("isRequestAlive(1)")}));
}

void tst_Outcomes::daemonSyncEndsNoClientAction_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("success");
    QTest::newRow("the client's request succeeds") << 200 << true;
    QTest::newRow("the client's request fails") << 401 << false;
}

void tst_Outcomes::daemonSyncEndsNoClientAction()
{
    // The daemon synchronises the account by itself, and publishes no record of it, while a
    // client's folder list runs: the folder list ends with its own request's outcome, once,
    // and neither the start nor the end of the daemon's synchronisation makes an action or
    // ends one.
    QFETCH(int, code);
    QFETCH(bool, success);
    QVERIFY(daemon.setAutoCompletion(false));
    startServer();
    QMailMessageService *service = server->service(account);
    QSignalSpy arrived(server.get(), SIGNAL(actionArrived(QMailServiceAction*)));
    QSignalSpy completions(service, SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    QVERIFY(daemon.roundTrip());

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    QVERIFY(daemon.emitSyncCompleted(account.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    QCOMPARE(completions.count(), 0);

    QVERIFY(daemon.completeRequest(1, code));
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), success ? QMailServiceAction::Successful : QMailServiceAction::Failed);
    QCOMPARE(completions.count(), 1);
    QCOMPARE(completions.first().at(0).toBool(), success);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(arrived.first().at(0).value<QMailServiceAction *>(), static_cast<QMailServiceAction *>(&action));
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(%1)").arg(account.toULongLong())});
}

void tst_Outcomes::serverTimeoutLeavesNothingWaiting_data()
{
    QTest::addColumn<bool>("daemonSyncing");
    QTest::newRow("a folder list") << false;
    // The cancellation is the folder list's alone: the daemon's synchronisation is not stopped.
    QTest::newRow("a folder list while the daemon synchronises by itself") << true;
}

void tst_Outcomes::serverTimeoutLeavesNothingWaiting()
{
    // The message server gives up on an action that reports nothing for its timeout: the action
    // fails with ErrTimeout, the service is told so and is then deleted and created anew. The
    // daemon must hear the cancellation, and the account's next action must be served.
    QFETCH(bool, daemonSyncing);
    QVERIFY(daemon.setAutoCompletion(false));
    startServer();
    // Well below the service's first progress tick.
    server->setActionTimeout(300);
    QSignalSpy recreated(server.get(), SIGNAL(serviceCreated(QMailAccountId)));
    if (daemonSyncing) {
        QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 0));
        QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
        QVERIFY(daemon.roundTrip());
    }

    QMailRetrievalAction folders;
    folders.retrieveFolderList(account, QMailFolderId());
    QVERIFY(waitForEnd(folders, EndBoundMs));
    QCOMPARE(folders.activity(), QMailServiceAction::Failed);
    QCOMPARE(int(folders.status().errorCode), int(Status::ErrTimeout));
    QTRY_COMPARE_WITH_TIMEOUT(recreated.count(), 1, EndBoundMs);
    const QStringList cancelled{QStringLiteral("folderSync(%1)").arg(account.toULongLong()),
                                QStringLiteral("abortRequest(1, 1040)")};
    QTRY_COMPARE(daemon.calls(), cancelled);
    QVERIFY(daemon.roundTrip());
    ZEL_COMPARE_CALLS(daemon, cancelled);

    server->setActionTimeout(EndBoundMs);
    QVERIFY(daemon.setAutoCompletion(true, 0));
    QMailProtocolAction request;
    request.protocolRequest(account, QStringLiteral("any"), {});
    QVERIFY(waitForEnd(request, EndBoundMs));
    QCOMPARE(request.activity(), QMailServiceAction::Successful);
    QMailRetrievalAction next;
    next.retrieveFolderList(account, QMailFolderId());
    QVERIFY(waitForEnd(next, EndBoundMs));
    QCOMPARE(next.activity(), QMailServiceAction::Successful);
}

QTEST_GUILESS_MAIN(tst_Outcomes)
#include "tst_outcomes.moc"
