#include "pendinganswers.h"
#include "daemonfixture.h"
#include "requestscheduler.h"
#include "servedservice.h"
#include "storeaccount.h"
#include "zelservice.h"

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

#include <memory>

namespace {

const char *const transmittedSignal = SIGNAL(messagesTransmitted(QMailMessageIdList));
const char *const failedSignal =
    SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode));

quint64 statusOf(const QMailMessageId &id)
{
    return QMailStore::instance()->messageMetaData(id).status();
}

} // namespace

// What becomes of a message whose send the daemon had accepted when its outcome never comes
// (the daemon dies, restarts or forgets the request) or comes after the transmission was
// cancelled: no message is lost, none is reported sent that was not, none is reported twice.
// Transmissions go through the message server, from a QMF client's transmit action.
class tst_SendOutcome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void sendWithoutOutcome_data();
    void sendWithoutOutcome();
    void cancelledSendRecordsTheOutcome_data();
    void cancelledSendRecordsTheOutcome();
    void cancelledTransmissionDoesNotSwallowTheNextSend();

private:
    QMailMessageId addOutgoing();
    // Starts the transmission of the outbox and waits until the daemon has the message.
    bool startTransmission(QMailTransmitAction &transmit, int calls);
    bool waitForEnd(const QMailServiceAction &action)
    {
        return ::waitForEnd(action, 10000);
    }
    QString sendCall(const QMailMessageId &id) const
    {
        return QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(id.toULongLong());
    }

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QPointer<ZelService> service;
    QMailAccountId account;
    QMailFolderId outbox;
    QMailFolderId sent;
};

void tst_SendOutcome::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_SendOutcome::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::ManualCompletion));
    QMailStore *store = QMailStore::instance();
    store->clearContent();

    QMailAccountConfiguration config;
    account = addEmailAccount(config);
    QVERIFY(account.isValid());
    outbox = addAccountFolder(QStringLiteral("Outbox"), account);
    QVERIFY(outbox.isValid());
    sent = addAccountFolder(QStringLiteral("Sent Items"), account);
    QVERIFY(sent.isValid());
    QVERIFY(setStandardFolder(account, QMailFolder::SentFolder, sent));

    QVERIFY(serveNewService(server, service, account));
}

void tst_SendOutcome::cleanup()
{
    server.reset();
    QVERIFY(service.isNull());
    daemon.dumpOutputIfFailed();
}

void tst_SendOutcome::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

QMailMessageId tst_SendOutcome::addOutgoing()
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(account);
    message.setParentFolderId(outbox);
    message.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox, true);
    if (!QMailStore::instance()->addMessage(&message))
        return QMailMessageId();
    return message.id();
}

bool tst_SendOutcome::startTransmission(QMailTransmitAction &transmit, int calls)
{
    transmit.transmitMessages(account);
    return daemon.waitForCalls(calls) && QTest::qWaitFor([&transmit] {
        return transmit.activity() == QMailServiceAction::InProgress;
    });
}

void tst_SendOutcome::sendWithoutOutcome_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("daemon killed") << "killed" << QStringList();
    QTest::newRow("daemon restarted") << "restarted" << QStringList();
    QTest::newRow("daemon forgot the request") << "forgotten" << QStringList{QStringLiteral("isRequestAlive(1)")};
    QTest::newRow("liveness check cannot reach the daemon")
        << "unreachable" << QStringList{QStringLiteral("isRequestAlive(1)")};
}

void tst_SendOutcome::sendWithoutOutcome()
{
    QFETCH(QString, how);
    QFETCH(QStringList, calls);

    const QMailMessageId message = addOutgoing();
    QMailTransmitAction transmit;
    QSignalSpy transmitted(&transmit, transmittedSignal);
    QSignalSpy failed(&transmit, failedSignal);
    QVERIFY(startTransmission(transmit, 1));
    // In the Outbox until an outcome is known.
    QVERIFY(statusOf(message) & QMailMessage::Outbox);

    if (how == QLatin1String("killed") || how == QLatin1String("restarted")) {
        daemon.kill();
        if (how == QLatin1String("restarted"))
            QVERIFY(daemon.start());
    } else {
        QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), how == QLatin1String("forgotten")
                                                                          ? ScriptedReply::id(0)
                                                                          : ScriptedReply::dbusError()));
        QVERIFY(!checkAndAnswer(service->scheduler(), service->daemonInterface()));
    }

    // Back in the Outbox, reported failed once, and the transmission failed with it.
    QVERIFY(waitForEnd(transmit));
    QCOMPARE(transmit.activity(), QMailServiceAction::Failed);
    QCOMPARE(transmit.status().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).value<QMailMessageIdList>(), QMailMessageIdList{message});
    QVERIFY(statusOf(message) & QMailMessage::Outbox);
    QVERIFY(!(statusOf(message) & QMailMessage::Sent));

    // A daemon that hands out the identifier again completes something else.
    if (!daemon.isRunning())
        QVERIFY(daemon.start());
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));
    QVERIFY(daemon.emitRequestCompleted(200, account.toULongLong(), 1));
    QTRY_COMPARE(relayed.count(), 1);
    QCOMPARE(transmitted.count(), 0);
    QCOMPARE(failed.count(), 1);
    QVERIFY(statusOf(message) & QMailMessage::Outbox);

    if (!calls.isEmpty())
        calls.prepend(sendCall(message));
    ZEL_COMPARE_CALLS(daemon, calls);
}

void tst_SendOutcome::cancelledSendRecordsTheOutcome_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("sentAfter");
    // Sent from its server copy: QMF's flagging at the source leaves such a message alone.
    QTest::addColumn<bool>("external");

    QTest::newRow("daemon sent it") << 200 << true << false;
    QTest::newRow("daemon sent it from its server copy") << 200 << true << true;
    QTest::newRow("daemon failed to send it") << 500 << false << false;
}

void tst_SendOutcome::cancelledSendRecordsTheOutcome()
{
    QFETCH(int, code);
    QFETCH(bool, sentAfter);
    QFETCH(bool, external);

    const QMailMessageId message = addOutgoing();
    // Written as a draft and kept on this device until it is sent.
    const quint64 unsent = QMailMessage::Draft | QMailMessage::LocalOnly;
    QVERIFY(QMailStore::instance()->updateMessagesMetaData(QMailMessageKey::id(message), unsent, true));
    if (external)
        QVERIFY(QMailStore::instance()->updateMessagesMetaData(QMailMessageKey::id(message),
                                                               QMailMessage::TransmitFromExternal, true));
    QMailTransmitAction transmit;
    QVERIFY(startTransmission(transmit, 1));
    transmit.cancelOperation();
    QVERIFY(waitForEnd(transmit));
    QCOMPARE(transmit.status().errorCode, QMailServiceAction::Status::ErrCancel);

    // Sent: as after any transmission, the local copy goes (the daemon keeps the server's, which
    // the Sent folder's synchronisation brings), unless it was sent from that copy; not sent:
    // waiting in the Outbox for the next one.
    QVERIFY(daemon.completeRequest(1, code));
    const bool removed = sentAfter && !external;
    QTRY_COMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(message)), removed ? 0 : 1);
    if (!removed) {
        QTRY_COMPARE(bool(statusOf(message) & QMailMessage::Sent), sentAfter);
        QTRY_COMPARE(bool(statusOf(message) & QMailMessage::Outbox), !sentAfter);
        QCOMPARE(statusOf(message) & unsent, sentAfter ? quint64(0) : unsent);
    }
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(message)});
}

void tst_SendOutcome::cancelledTransmissionDoesNotSwallowTheNextSend()
{
    // A favourite: each transmission is followed by a synchronisation of it, which the daemon
    // announces like any other.
    QMailFolder sentFolder(sent);
    sentFolder.setStatus(QMailFolder::Favourite, true);
    QVERIFY(QMailStore::instance()->updateFolder(&sentFolder));
    const QMailMessageId first = addOutgoing();
    QMailTransmitAction transmit;
    QVERIFY(startTransmission(transmit, 1));
    // Cancelled before its send reported: the Sent folder's synchronisation never runs.
    transmit.cancelOperation();
    QVERIFY(waitForEnd(transmit));

    // The daemon's next synchronisation finds a message waiting and has the outbox sent.
    const QMailMessageId waiting = addOutgoing();
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    QVERIFY(daemon.emitSyncCompleted(account.toULongLong()));
    QVERIFY(daemon.waitForCalls(2));
    QVERIFY(daemon.roundTrip());
    // The Sent folder's synchronisation, cancelled before it ran, had nothing at the daemon to
    // abort.
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(first), sendCall(waiting)}));
}

QTEST_GUILESS_MAIN(tst_SendOutcome)
#include "tst_sendoutcome.moc"
