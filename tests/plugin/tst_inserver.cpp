#include "connectwarningguard.h"
#include "daemonfixture.h"
#include "storeaccount.h"

#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QList>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

// What the plugin does of its own inside the message server, where QMF books actions by id and
// gives the server process one place: everything the server starts itself (its flagging after a
// transmission, and any client action made inside it) shares that place and the server's ids.
// Two accounts of the plugin, a client that transmits on one and works on the other, and the
// daemon synchronising of its own accord.
class tst_InServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void daemonSyncLeavesThePlaceFree();
    void daemonSyncSwallowsNothing();
    void automaticTransmissionEndsAsASendEnds();

private:
    // The client transmits `other`'s outbox; the daemon accepts the message as request
    // `request` and completes it. True once the transmit action has succeeded.
    bool transmitOther(int request);
    bool gone(const QMailMessageId &message) const;
    QString sendCall(const QMailAccountId &account, const QMailMessageId &message) const;

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QMailAccountId syncing;
    QMailAccountId other;
    QMailMessageId outgoing;
    // Every action that reached the server, in order of arrival.
    QList<QMailServiceAction *> arrived;
    QList<QMailServiceAction *> own;
};

void tst_InServer::initTestCase()
{
    installConnectWarningGuard();
    QVERIFY(daemon.start());
}

void tst_InServer::init()
{
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(false));
    QMailStore::instance()->clearContent();
    arrived.clear();
    own.clear();

    syncing = addZelmailAccount(QStringLiteral("syncing"), 5000);
    other = addZelmailAccount(QStringLiteral("other"), 5000);
    QVERIFY(syncing.isValid() && other.isValid());
    outgoing = addOutboxMessage(other, addAccountFolder(QStringLiteral("Outbox"), other));
    QVERIFY(outgoing.isValid());

    // A new server, as a new server process: its ids count from 1 again.
    QVERIFY(startPluginServer(server, syncing));
    QVERIFY(server->service(other));
    QVERIFY(connect(server.get(), &MessageServer::actionArrived, this,
                    [this](QMailServiceAction *action) { arrived.append(action); }));
}

void tst_InServer::cleanup()
{
    server.reset();
    daemon.dumpOutputIfFailed();
}

void tst_InServer::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

QString tst_InServer::sendCall(const QMailAccountId &account, const QMailMessageId &message) const
{
    return QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(message.toULongLong());
}

bool tst_InServer::gone(const QMailMessageId &message) const
{
    return !QMailStore::instance()->messageMetaData(message).id().isValid();
}

bool tst_InServer::transmitOther(int request)
{
    auto *transmit = new QMailTransmitAction(this);
    own.append(transmit);
    transmit->transmitMessages(other);
    const int before = daemon.calls().size();
    if (!daemon.waitForCalls(before + 1))
        return false;
    if (!daemon.completeRequest(request, 200))
        return false;
    return QTest::qWaitFor([transmit] { return transmit->activity() == QMailServiceAction::Successful; }, 5000);
}

void tst_InServer::daemonSyncLeavesThePlaceFree()
{
    // One synchronisation of the daemon's has come and gone already, so that nothing the plugin
    // may make of the next shares an id with the server's flagging below: this test is about the
    // place alone.
    QVERIFY(daemon.emitSyncStarted(syncing.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QVERIFY(daemon.emitSyncCompleted(syncing.toULongLong()));
    QVERIFY(daemon.roundTrip());
    // Whatever the plugin made of it has ended.
    QTRY_VERIFY(std::all_of(arrived.cbegin(), arrived.cend(), [](const QMailServiceAction *action) {
        return !action->isRunning();
    }));
    QVERIFY(daemon.emitSyncStarted(syncing.toULongLong()));
    QVERIFY(daemon.roundTrip());

    // While the daemon synchronises the one account, the other's sent message is flagged by
    // the server, which at the plugin's source takes it out of the store.
    QVERIFY(transmitOther(1));
    QTRY_VERIFY_WITH_TIMEOUT(gone(outgoing), 5000);

    QVERIFY(daemon.emitSyncCompleted(syncing.toULongLong()));
    QVERIFY(daemon.roundTrip());
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(other, outgoing)});
}

void tst_InServer::daemonSyncSwallowsNothing()
{
    QVERIFY(daemon.emitSyncStarted(syncing.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QCoreApplication::processEvents();

    // The server's first flagging takes the first id of the server's own counter, which an
    // action the plugin made inside the server for this synchronisation would carry as well.
    QVERIFY(transmitOther(1));
    QTRY_VERIFY_WITH_TIMEOUT(gone(outgoing), 5000);

    // The account that the daemon synchronises takes the client's next action while it does.
    QMailRetrievalAction folders;
    own.append(&folders);
    QSignalSpy activity(&folders, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    folders.retrieveFolderList(syncing, QMailFolderId());
    QVERIFY(daemon.waitForCalls(2));
    QVERIFY(daemon.completeRequest(2, 200));
    QTRY_COMPARE_WITH_TIMEOUT(folders.activity(), QMailServiceAction::Successful, 10000);
    QCOMPARE(activity.count(), 3);
    QVERIFY(daemon.emitSyncCompleted(syncing.toULongLong()));
    QVERIFY(daemon.roundTrip());

    // Every action that the server ran was the client's, and each ended once.
    QCOMPARE(arrived, own);
    QCOMPARE(activity.count(), 3);
    ZEL_COMPARE_CALLS(daemon,
                      (QStringList{sendCall(other, outgoing),
                                   QStringLiteral("folderSync(%1)").arg(syncing.toULongLong())}));
}

void tst_InServer::automaticTransmissionEndsAsASendEnds()
{
    // The daemon starts synchronising the account whose outbox holds a message: the plugin
    // sends it, and it ends as after any send, out of the Outbox and out of the store.
    QVERIFY(daemon.emitSyncStarted(other.toULongLong()));
    QVERIFY(daemon.waitForCalls(1));
    QCOMPARE(daemon.calls(), QStringList{sendCall(other, outgoing)});
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_VERIFY_WITH_TIMEOUT(gone(outgoing), 5000);
    QVERIFY(daemon.emitSyncCompleted(other.toULongLong()));
    QVERIFY(daemon.roundTrip());

    // No action of the plugin's own reached the server, and the account takes the next one.
    QCOMPARE(arrived, own);
    QMailRetrievalAction folders;
    folders.retrieveFolderList(other, QMailFolderId());
    QVERIFY(daemon.waitForCalls(2));
    QVERIFY(daemon.completeRequest(2, 200));
    QTRY_COMPARE_WITH_TIMEOUT(folders.activity(), QMailServiceAction::Successful, 10000);
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(other, outgoing),
                                           QStringLiteral("folderSync(%1)").arg(other.toULongLong())}));
}

QTEST_GUILESS_MAIN(tst_InServer)
#include "tst_inserver.moc"
