#include "daemonfixture.h"
#include "storeaccount.h"

#include <messageserver.h>
#include <notifierpath.h>
#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The accounts' "callTimeout": far above what a call takes, small enough that a call that is
// never answered does not hold the suite long.
constexpr int CallTimeoutMs = 1000;
// Every action here ends well within this however it goes; it bounds the wait, it measures
// nothing.
constexpr int EndBoundMs = 15000;

QByteArray percentage(qint32 value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), int(sizeof(value)));
}

}

// The daemon's signals and answers in every order they can take, through the message server:
// a completion sent before the answer that carries its identifier, a liveness answer of 0 sent
// just after the completion, a daemon whose name passes straight to a successor, a download
// whose stream goes silent, and a Sent-folder synchronisation that the daemon never announces.
class tst_Races : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void completionBeforeTheAnswer_data();
    void completionBeforeTheAnswer();
    void livenessAnswerAfterTheCompletion();
    void handOverKeepsTheSuccessorsRequests();
    void silentDownloadStreamIsAskedAbout();
    void unannouncedOwnSyncSwallowsNothing();

private:
    QMailAccountId createAccount(const QString &name);
    QMailMessageId addOutgoing(const QMailAccountId &account);
    void startServer();
    bool inOutbox(const QMailMessageId &id) const;

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QMailAccountId account;
    QMailFolderId inbox;
};

void tst_Races::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_Races::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::AutoCompletion));
    QMailStore::instance()->clearContent();
    account = createAccount(QStringLiteral("exchange"));
    QVERIFY(account.isValid());
    inbox = addAccountFolder(QStringLiteral("Inbox"), account);
}

void tst_Races::cleanup()
{
    server.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Races::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

QMailAccountId tst_Races::createAccount(const QString &name)
{
    return addZelmailAccount(name, CallTimeoutMs);
}

QMailMessageId tst_Races::addOutgoing(const QMailAccountId &owner)
{
    return addOutboxMessage(owner, inbox);
}

void tst_Races::startServer()
{
    QVERIFY(startPluginServer(server, account));
}

bool tst_Races::inOutbox(const QMailMessageId &id) const
{
    return QMailStore::instance()->messageMetaData(id).status() & QMailMessage::Outbox;
}

void tst_Races::completionBeforeTheAnswer_data()
{
    QTest::addColumn<bool>("send");
    QTest::addColumn<int>("answerDelayMs");
    QTest::newRow("folder list, answered at once") << false << 0;
    QTest::newRow("folder list, answered late") << false << 300;
    QTest::newRow("send, answered at once") << true << 0;
    QTest::newRow("send, answered late") << true << 300;
}

void tst_Races::completionBeforeTheAnswer()
{
    // The daemon completes the request as it takes it, and only then sends the identifier: the
    // completion must be kept until the identifier is known, not lost.
    QFETCH(bool, send);
    QFETCH(int, answerDelayMs);
    const QMailMessageId message = addOutgoing(account);
    QVERIFY(daemon.scriptReply(send ? QStringLiteral("sendMail") : QStringLiteral("folderSync"),
                               ScriptedReply::fresh().replyDelay(answerDelayMs).completedFirst()));
    startServer();

    std::unique_ptr<QMailServiceAction> action;
    QSignalSpy *transmitted = nullptr;
    if (send) {
        auto *transmit = new QMailTransmitAction;
        action.reset(transmit);
        transmitted = new QSignalSpy(transmit, SIGNAL(messagesTransmitted(QMailMessageIdList)));
        transmit->transmitMessages(account);
    } else {
        auto *retrieval = new QMailRetrievalAction;
        action.reset(retrieval);
        retrieval->retrieveFolderList(account, QMailFolderId());
    }
    const std::unique_ptr<QSignalSpy> ownedSpy(transmitted);
    QVERIFY(waitForEnd(*action, EndBoundMs));
    QCOMPARE(action->activity(), QMailServiceAction::Successful);
    if (send) {
        QCOMPARE(transmitted->count(), 1);
        QVERIFY(!inOutbox(message));
    }
    QCOMPARE(daemon.calls().size(), 1);
}

void tst_Races::livenessAnswerAfterTheCompletion()
{
    // Asked whether the send lives, the daemon completes it with 200 and then answers 0: the
    // success that came first must be heard, not overridden by the 0.
    QVERIFY(daemon.setAutoCompletion(false));
    const QMailMessageId message = addOutgoing(account);
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::fresh().completedFirst()));
    startServer();
    // The waiting timer asks at the end of its estimate; the daemon's count, just short of the
    // total, brings that end on the second tick.
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 999));

    QMailTransmitAction action;
    QSignalSpy transmitted(&action, SIGNAL(messagesTransmitted(QMailMessageIdList)));
    QSignalSpy failed(&action, SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode)));
    action.transmitMessages(account);
    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    QCOMPARE(transmitted.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(!inOutbox(message));
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(message.toULongLong()),
                                           QStringLiteral("isRequestAlive(1)")}));
}

void tst_Races::handOverKeepsTheSuccessorsRequests()
{
    // One account's send is with the daemon when the daemon dies and a successor takes its name
    // without a gap; the other account's folder list, asked for meanwhile, goes to the
    // successor. Only the send, which the lost daemon held, may fail.
    const QMailAccountId other = createAccount(QStringLiteral("second"));
    QVERIFY(other.isValid());
    QVERIFY(daemon.setAutoCompletion(false));
    const QMailMessageId message = addOutgoing(account);
    startServer();
    QVERIFY(server->service(other));

    QMailTransmitAction transmit;
    transmit.transmitMessages(account);
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(transmit.activity(), QMailServiceAction::InProgress);

    DaemonFixture successor;
    QVERIFY(successor.startQueued());
    // Stopped however the case ends, before the fixture goes.
    auto stopSuccessor = qScopeGuard([this, &successor] {
        server.reset();
        successor.stop();
    });
    QVERIFY(successor.setAutoCompletion(false));
    // Nothing here hears of the change before the other account's folder list has been asked
    // of whoever owns the name now: the message server calls the source right away.
    QVERIFY(daemon.killUnnoticed());
    QMailMessageService *otherService = server->service(other);
    QSignalSpy otherEnded(otherService, SIGNAL(actionCompleted(bool)));
    QVERIFY(otherService->source().retrieveFolderList(other, QMailFolderId(), false));

    QVERIFY(waitForEnd(transmit, EndBoundMs));
    QCOMPARE(transmit.activity(), QMailServiceAction::Failed);
    QCOMPARE(transmit.status().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QVERIFY(inOutbox(message));

    QVERIFY(successor.waitForCalls(1));
    QVERIFY(successor.roundTrip());
    QCOMPARE(otherEnded.count(), 0);
    QVERIFY(successor.completeRequest(1, 200));
    QTRY_COMPARE_WITH_TIMEOUT(otherEnded.count(), 1, EndBoundMs);
    QCOMPARE(otherEnded.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(successor, QStringList{QStringLiteral("folderSync(%1)").arg(other.toULongLong())});
    server.reset();
    QVERIFY(successor.stop());
    stopSuccessor.dismiss();
}

void tst_Races::silentDownloadStreamIsAskedAbout()
{
    // The download's stream says 10 % and then nothing; the daemon, still running, has lost
    // the completion and no longer knows the request. The silence gets the liveness check.
    QVERIFY(daemon.setAutoCompletion(false));
    QMailMessage received;
    received.setParentAccountId(account);
    received.setParentFolderId(inbox);
    received.setStatus(QMailMessage::Incoming | QMailMessage::HasAttachments, true);
    QVERIFY(QMailStore::instance()->addMessage(&received));
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::id(0)));
    startServer();

    QMailRetrievalAction action;
    action.retrieveMessagePart(QMailMessagePart::Location(QStringLiteral("%1-1.2").arg(received.id().toULongLong())));
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    int connection = -1;
    QVERIFY(daemon.notifierConnect(
        Activesync::attachmentDowloadNotifierPath(QString::number(received.id().toULongLong()), QStringLiteral("1.2")),
        &connection));
    QVERIFY(daemon.notifierWrite(connection, percentage(10)));

    QVERIFY(waitForEnd(action, EndBoundMs));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    QVERIFY(daemon.calls().contains(QStringLiteral("isRequestAlive(1)")));
    QVERIFY(daemon.notifierClose(connection));
}

void tst_Races::unannouncedOwnSyncSwallowsNothing()
{
    // The Sent folder is a favourite, so a transmission ends with a synchronisation of it,
    // which this daemon does not announce. The next announcement of the account is a genuine
    // one and must have the outbox sent; sent, the message leaves the store as after any send.
    const QMailFolderId sent = addAccountFolder(QStringLiteral("Sent"), account);
    QVERIFY(setStandardFolder(account, QMailFolder::SentFolder, sent));
    QMailFolder sentFolder(sent);
    sentFolder.setStatus(QMailFolder::Favourite, true);
    QVERIFY(QMailStore::instance()->updateFolder(&sentFolder));
    const QMailMessageId first = addOutgoing(account);
    startServer();

    QMailTransmitAction transmit;
    transmit.transmitMessages(account);
    QVERIFY(waitForEnd(transmit, EndBoundMs));
    QCOMPARE(transmit.activity(), QMailServiceAction::Successful);
    QCOMPARE(daemon.calls().size(), 2);

    const QMailMessageId waiting = addOutgoing(account);
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    QVERIFY(daemon.emitSyncCompleted(account.toULongLong()));
    const QString sendWaiting = QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(waiting.toULongLong());
    QTRY_VERIFY_WITH_TIMEOUT(daemon.calls().contains(sendWaiting), EndBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QMailStore::instance()->messageMetaData(waiting).id().isValid(), EndBoundMs);
    QVERIFY(first.isValid());
}

QTEST_GUILESS_MAIN(tst_Races)
#include "tst_races.moc"
