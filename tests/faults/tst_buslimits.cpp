#include "daemonfixture.h"
#include "storeaccount.h"

#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Far above what an answer takes on this bus, even with hundreds queued.
constexpr int CallTimeoutMs = 20000;
// Every action here ends well within this however it goes; it bounds the wait, it measures
// nothing.
constexpr int EndBoundMs = 60000;
// The bus of this suite lets a connection wait for at most 300 answers at once
// (buslimits.conf); an action here has more than twice that many requests.
constexpr int Messages = 700;
// Each answer comes this late: the calls of an action all wait at once, and the service's
// liveness ticks (every 1.5 s) find requests whose calls are not made yet.
constexpr int ReplyDelayMs = 1600;
// For the server that goes while sends wait: no answer may come before it goes, or the places
// that answers free take further sends first. Setting up a transmission of 700 messages can
// take longer than ReplyDelayMs on a loaded machine under the sanitizers.
constexpr int LateReplyDelayMs = 5000;
// How many calls an account has out at once (docs/reliability.md).
constexpr int CallsOutPerAccount = 256;

}

// A bus limits how many calls of one connection may wait for their answer, and the message
// server makes all its accounts' calls on one connection. An action with more requests than
// that limit must still have every request made, and none may fail for the bus's sake. A
// request whose call waits for its turn has no identifier yet: a liveness check must neither
// ask the daemon about it nor take it for finished.
class tst_BusLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void moreRequestsThanTheBusWaitsFor_data();
    void moreRequestsThanTheBusWaitsFor();
    void cancelledTransmissionWithSendsWaiting();
    void serviceDeletedWithSendsWaiting();

private:
    void startServer();
    // Messages outgoing messages whose sendMail the daemon answers late, and a server for them.
    void startServerWithLateSends(int replyDelayMs = ReplyDelayMs);
    QMailMessageIdList addIncoming(int count);
    int callsOf(const QString &operation);
    int sendRequestsLeft() const;

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QMailAccountId account;
    QMailFolderId inbox;
};

void tst_BusLimits::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_BusLimits::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::AutoCompletion));
    QVERIFY(daemon.setAutoCompletion(true, 0));
    QMailStore::instance()->clearContent();
    account = addZelmailAccount(QStringLiteral("exchange"), CallTimeoutMs);
    QVERIFY(account.isValid());
    inbox = addAccountFolder(QStringLiteral("Inbox"), account);
    QVERIFY(inbox.isValid());
}

void tst_BusLimits::cleanup()
{
    server.reset();
    daemon.dumpOutputIfFailed();
}

void tst_BusLimits::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

void tst_BusLimits::startServer()
{
    QVERIFY(startPluginServer(server, account));
}

void tst_BusLimits::startServerWithLateSends(int replyDelayMs)
{
    for (int i = 0; i < Messages; ++i)
        QVERIFY(daemon.scriptReply(QStringLiteral("sendMail"), ScriptedReply::fresh().replyDelay(replyDelayMs)));
    for (int i = 0; i < Messages; ++i)
        QVERIFY(addOutboxMessage(account, inbox).isValid());
    startServer();
}

QMailMessageIdList tst_BusLimits::addIncoming(int count)
{
    QMailMessageIdList ids;
    for (int i = 0; i < count; ++i) {
        QMailMessage message;
        message.setParentAccountId(account);
        message.setParentFolderId(inbox);
        message.setStatus(QMailMessage::Incoming, true);
        if (!QMailStore::instance()->addMessage(&message))
            return {};
        ids.append(message.id());
    }
    return ids;
}

int tst_BusLimits::callsOf(const QString &operation)
{
    int count = 0;
    const QStringList calls = daemon.calls();
    for (const QString &call : calls)
        count += call.startsWith(operation + QLatin1Char('(')) ? 1 : 0;
    return count;
}

int tst_BusLimits::sendRequestsLeft() const
{
    // The plugin's classes are not linked here; its send requests are found by their class name
    // among the service's descendants.
    int count = 0;
    const QList<QObject *> objects = server->service(account)->findChildren<QObject *>();
    for (const QObject *object : objects)
        count += qstrcmp(object->metaObject()->className(), "AsDaemonSendRequest") == 0 ? 1 : 0;
    return count;
}

void tst_BusLimits::moreRequestsThanTheBusWaitsFor_data()
{
    QTest::addColumn<bool>("transmission");
    QTest::newRow("a transmission") << true;
    QTest::newRow("a download of messages") << false;
}

void tst_BusLimits::moreRequestsThanTheBusWaitsFor()
{
    QFETCH(bool, transmission);
    const QString operation = QLatin1String(transmission ? "sendMail" : "downloadMessage");
    for (int i = 0; i < Messages; ++i)
        QVERIFY(daemon.scriptReply(operation, ScriptedReply::fresh().replyDelay(ReplyDelayMs)));
    QMailMessageIdList ids;
    if (transmission) {
        for (int i = 0; i < Messages; ++i)
            ids.append(addOutboxMessage(account, inbox));
    } else {
        ids = addIncoming(Messages);
    }
    QCOMPARE(ids.size(), Messages);
    startServer();

    if (transmission) {
        QMailTransmitAction action;
        QSignalSpy transmitted(&action, SIGNAL(messagesTransmitted(QMailMessageIdList)));
        QSignalSpy failed(&action, SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode)));
        action.transmitMessages(account);
        QVERIFY(waitForEnd(action, EndBoundMs));
        QCOMPARE(action.activity(), QMailServiceAction::Successful);
        QCOMPARE(failed.count(), 0);
        QSet<QMailMessageId> sent;
        for (const QList<QVariant> &report : qAsConst(transmitted)) {
            const QMailMessageIdList reported = report.at(0).value<QMailMessageIdList>();
            for (const QMailMessageId &id : reported)
                sent.insert(id);
        }
        QCOMPARE(sent.size(), Messages);
        QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::status(QMailMessage::Outbox)), 0);
    } else {
        QMailRetrievalAction action;
        action.retrieveMessages(ids, QMailRetrievalAction::Content);
        QVERIFY(waitForEnd(action, EndBoundMs));
        QCOMPARE(action.activity(), QMailServiceAction::Successful);
    }
    QCOMPARE(callsOf(operation), Messages);
    QCOMPARE(daemon.calls().filter(QStringLiteral("isRequestAlive(-2)")), QStringList());
}

void tst_BusLimits::cancelledTransmissionWithSendsWaiting()
{
    // Cancelled while some sends are out and the others still wait for a place: the sends that
    // went out run to their outcome, those that never went out end at once and leave their
    // messages in the Outbox, and the next transmission sends exactly those.
    startServerWithLateSends();
    if (QTest::currentTestFailed())
        return;
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey outbox = QMailMessageKey::status(QMailMessage::Outbox);

    QMailTransmitAction first;
    first.transmitMessages(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::InProgress);
    first.cancelOperation();
    QVERIFY(waitForEnd(first, EndBoundMs));
    QCOMPARE(first.activity(), QMailServiceAction::Failed);
    QTRY_COMPARE_WITH_TIMEOUT(sendRequestsLeft(), 0, 5 * ReplyDelayMs);
    const int sentBefore = callsOf(QStringLiteral("sendMail"));
    QVERIFY(sentBefore > 0);
    QVERIFY(sentBefore < Messages);
    QCOMPARE(store->countMessages(outbox), Messages - sentBefore);

    QMailTransmitAction second;
    second.transmitMessages(account);
    QVERIFY(waitForEnd(second, EndBoundMs));
    QCOMPARE(second.activity(), QMailServiceAction::Successful);
    QCOMPARE(store->countMessages(outbox), 0);
    // Each message went out once.
    QStringList sends = daemon.calls().filter(QRegularExpression(QStringLiteral("^sendMail\\(")));
    QCOMPARE(sends.size(), Messages);
    sends.removeDuplicates();
    QCOMPARE(sends.size(), Messages);
}

void tst_BusLimits::serviceDeletedWithSendsWaiting()
{
    // The message server goes while some sends are out and the others wait for a place: as the
    // requests are deleted, none of those waiting may go out, for nobody would hear its outcome
    // and the message would be sent again by the next server.
    startServerWithLateSends(LateReplyDelayMs);
    if (QTest::currentTestFailed())
        return;

    {
        QMailTransmitAction action;
        action.transmitMessages(account);
        QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
        server.reset();
    }
    // Every call sent before the server went has been answered by then, and logged.
    QTest::qWait(2 * LateReplyDelayMs);
    QVERIFY(daemon.roundTrip());
    QCOMPARE(callsOf(QStringLiteral("sendMail")), CallsOutPerAccount);
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::status(QMailMessage::Outbox)), Messages);
}

QTEST_GUILESS_MAIN(tst_BusLimits)
#include "tst_buslimits.moc"
