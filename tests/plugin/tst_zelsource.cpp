#include "daemonfixture.h"
#include "logcapture.h"
#include "serviceaccount.h"
#include "postedevents.h"
#include "progressticker.h"
#include "requestscheduler.h"
#include "storeaccount.h"
#include "zelservice.h"
#include "zelsource.h"

#include <asdbusnames.h>
#include <messageserver.h>
#include <qmailserviceaction.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;
// A number that is not the service's account, whatever the store gave it.
qulonglong otherAccount()
{
    return accountNumber + 1;
}

QString syncCall()
{
    return QStringLiteral("sync(%1)").arg(accountNumber);
}

// The daemon announces every synchronisation it starts, requested ones too; the source then
// asks whether its own request lives (which decides that no FAKE action is needed).
QString aliveCall(int id)
{
    return QStringLiteral("isRequestAlive(%1)").arg(id);
}

} // namespace

// The source's synchronisation: the duplicate-request window, synchronisations the daemon
// starts by itself (the FAKE action, which needs a message server to run), protocol requests
// and the operations that complete or refuse at once.
class tst_ZelSource : public QObject
{
    Q_OBJECT

signals:
    void syncBroadcastSeen();

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstSyncReachesTheDaemon();
    void doubletWindow_data();
    void doubletWindow();
    void unsuccessfulSyncReopensTheWindow_data();
    void unsuccessfulSyncReopensTheWindow();
    void synchronizeAndExportUpdatesAreFullSyncs_data();
    void synchronizeAndExportUpdatesAreFullSyncs();

    void daemonStartedSyncBecomesAnAction();
    void syncStartedIgnored_data();
    void syncStartedIgnored();
    void secondSyncStartedWhileFollowing();
    void syncStateFoundAtConstruction_data();
    void syncStateFoundAtConstruction();
    void syncCompletedWithoutFakeActionOnlyLogs();
    void cancellingAFollowedSyncStopsItAtTheDaemon();
    void broadcastFromAnotherSenderIsIgnored();

    void protocolRequest_data();
    void protocolRequest();
    void unsupportedRanges();
    void prepareMessagesCompletes();

private:
    void createService();
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    bool waitForFakeAction(bool inProgress);
    // Starts a full synchronisation and waits for the source's liveness check that the daemon's
    // own "syncStarted" causes; completing the request before it would make it look dead.
    bool startSync(int expectedCalls);
    // Waits until the daemon's broadcast reached this process: the source, subscribed on the
    // same connection, has heard it once the events posted with it have been delivered.
    bool waitForBroadcast(QSignalSpy &seen);

    DaemonFixture daemon;
    MessageServer *server = nullptr;
    QPointer<ZelService> service;
    LogCapture *log = nullptr;
    qint64 now = 0;
};

void tst_ZelSource::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    accountNumber = account.toULongLong();
}

void tst_ZelSource::init()
{
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(false));
    log = new LogCapture;
    server = new MessageServer;
    now = 1'700'000'000'000;
    for (const char *member : {"syncStarted", "syncCompleted"}) {
        QVERIFY(QDBusConnection::sessionBus().connect(
            QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
            QLatin1String(Activesync::DaemonInterfaceName), QLatin1String(member), this, SIGNAL(syncBroadcastSeen())));
    }
}

void tst_ZelSource::cleanup()
{
    for (const char *member : {"syncStarted", "syncCompleted"}) {
        QDBusConnection::sessionBus().disconnect(
            QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
            QLatin1String(Activesync::DaemonInterfaceName), QLatin1String(member), this, SIGNAL(syncBroadcastSeen()));
    }
    delete server;
    server = nullptr;
    QVERIFY(service.isNull());
    delete log;
    log = nullptr;
    daemon.dumpOutputIfFailed();
}

void tst_ZelSource::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

void tst_ZelSource::createService()
{
    service = new ZelService(QMailAccountId(accountNumber));
    source().setClock([this] { return now; });
    QVERIFY(server->addService(service));
}

bool tst_ZelSource::waitForBroadcast(QSignalSpy &seen)
{
    if (seen.isEmpty() && !seen.wait(5000))
        return false;
    // The source's own receiver may come after ours in the same pass of the event loop.
    return waitForPostedEvents();
}

bool tst_ZelSource::startSync(int expectedCalls)
{
    return source().retrieveAll(QMailAccountId(accountNumber)) && daemon.waitForCalls(expectedCalls);
}

bool tst_ZelSource::waitForFakeAction(bool inProgress)
{
    return QTest::qWaitFor([this, inProgress] { return source().isExternalSyncWorking() == inProgress; }, 5000);
}

void tst_ZelSource::firstSyncReachesTheDaemon()
{
    createService();
    // lastSyncTime starts at 0, far outside the window whatever the clock says.
    QVERIFY(startSync(2));
    QVERIFY(service->isWorking());
    QVERIFY(!source().isExternalSyncWorking());
    ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), aliveCall(1)}));
}

void tst_ZelSource::doubletWindow_data()
{
    QTest::addColumn<qint64>("elapsed");
    QTest::addColumn<bool>("suppressed");

    QTest::newRow("immediately") << qint64(0) << true;
    QTest::newRow("4999 ms later") << qint64(4999) << true;
    QTest::newRow("5000 ms later") << qint64(5000) << false;
    QTest::newRow("clock went back") << qint64(-1) << false;
}

void tst_ZelSource::doubletWindow()
{
    QFETCH(qint64, elapsed);
    QFETCH(bool, suppressed);

    createService();
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(startSync(2));
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(log->hasMessaging(QStringLiteral("Sync completed at")));

    now += elapsed;
    QSignalSpy activity(service.data(), SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QVERIFY(source().retrieveAll(QMailAccountId(accountNumber)));
    if (suppressed) {
        QVERIFY(log->hasMessaging(QStringLiteral("doublet sync request, ignoring (emulating)")));
        QVERIFY(!service->isWorking());
        // Reported successful through the service, after its 100 ms delay.
        QCOMPARE(completed.count(), 1);
        QTRY_COMPARE(completed.count(), 2);
        QCOMPARE(completed.last().at(0).toBool(), true);
        QCOMPARE(activity.count(), 1);
        QCOMPARE(activity.first().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Successful);
        ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), aliveCall(1)}));
    } else {
        QVERIFY(service->isWorking());
        QVERIFY(daemon.waitForCalls(4));
        ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), aliveCall(1), syncCall(), aliveCall(2)}));
    }
}

void tst_ZelSource::unsuccessfulSyncReopensTheWindow_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("code");

    QTest::newRow("failed with 401") << false << 401;
    QTest::newRow("refused by the daemon") << false << -1;
    QTest::newRow("cancelled") << true << 0;
}

void tst_ZelSource::unsuccessfulSyncReopensTheWindow()
{
    QFETCH(bool, cancel);
    QFETCH(int, code);

    createService();
    QStringList expected;
    int nextId = 1;
    if (code == -1) {
        // Refused: no request, no announcement.
        QVERIFY(daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::refuse()));
        QVERIFY(startSync(1));
        expected << syncCall();
    } else {
        QVERIFY(startSync(2));
        expected << syncCall() << aliveCall(1);
        ++nextId;
        if (cancel) {
            QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QString()));
            expected << QStringLiteral("abortRequest(1, 1030)");
        } else {
            QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
            QVERIFY(daemon.completeRequest(1, code));
            QTRY_COMPARE(completed.count(), 1);
        }
    }
    QTRY_VERIFY(!service->isWorking());

    expected << syncCall() << aliveCall(nextId);
    QVERIFY(startSync(expected.size()));
    QVERIFY(!log->hasMessaging(QStringLiteral("doublet sync request")));
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_ZelSource::synchronizeAndExportUpdatesAreFullSyncs_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");

    QTest::newRow("synchronize") << QStringLiteral("synchronize") << QStringLiteral("synchronizing");
    QTest::newRow("exportUpdates") << QStringLiteral("exportUpdates") << QStringLiteral("exporting updates");
}

void tst_ZelSource::synchronizeAndExportUpdatesAreFullSyncs()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);

    createService();
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    auto run = [&] {
        bool result = false;
        const bool invoked = QMetaObject::invokeMethod(&source(), operation.toLatin1().constData(), Qt::DirectConnection,
                                                       Q_RETURN_ARG(bool, result),
                                                       Q_ARG(QMailAccountId, QMailAccountId(accountNumber)));
        return invoked && result;
    };

    QVERIFY(run());
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().text, text);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.waitForCalls(2));
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);

    // Within the window the same call is answered without the daemon, and still says true.
    QVERIFY(run());
    QTRY_COMPARE(completed.count(), 2);
    ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), aliveCall(1)}));
}

void tst_ZelSource::daemonStartedSyncBecomesAnAction()
{
    createService();
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QSignalSpy progress(service.data(), SIGNAL(progressChanged(uint,uint)));
    QMailProtocolAction *fake = source().findChild<QMailProtocolAction *>();
    QVERIFY(fake);

    // The sync information says so too: the counter's ticks end a followed synchronisation
    // that the daemon no longer runs.
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 0));
    QVERIFY(daemon.emitSyncStarted(accountNumber));
    QVERIFY(waitForFakeAction(true));
    QVERIFY(service->isWorking());
    QCOMPARE(log->countMessaging({QStringLiteral("Got sync request, but have no action for it. Creating FAKE action")}), 1);
    QVERIFY(progress.count() >= 1);
    // The progress counter follows it past the total instead of stopping.
    service->setProgress(1000, 1000);
    QVERIFY(QMetaObject::invokeMethod(service->progressTicker(), "tick"));
    QCOMPARE(service->progressTicker()->maxProgress(), 1100);

    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy activity(service.data(), SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QVERIFY(daemon.emitSyncCompleted(accountNumber));
    QVERIFY(waitForFakeAction(false));
    QVERIFY(log->hasMessaging(QStringLiteral("FAKE action is completed")));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QVERIFY(!service->isWorking());
    QVERIFY(!service->progressTicker()->isTimerRunning());
    // The daemon's synchronisation ended well: QMF hears success, and no error at all.
    for (const QList<QVariant> &arguments : qAsConst(status))
        QCOMPARE(int(arguments.at(0).value<QMailServiceAction::Status>().errorCode), 0);
    QVERIFY(!activity.isEmpty());
    QCOMPARE(activity.last().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Successful);
    QTRY_COMPARE(fake->activity(), QMailServiceAction::Successful);
    QCOMPARE(int(fake->status().errorCode), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelSource::syncStartedIgnored_data()
{
    QTest::addColumn<bool>("liveRequest");
    QTest::addColumn<qulonglong>("announced");

    QTest::newRow("another account") << false << otherAccount();
    QTest::newRow("while a request lives") << true << accountNumber;
}

void tst_ZelSource::syncStartedIgnored()
{
    QFETCH(bool, liveRequest);
    QFETCH(qulonglong, announced);

    createService();
    QStringList expected;
    if (liveRequest) {
        QVERIFY(startSync(2));
        expected << syncCall() << aliveCall(1) << aliveCall(1);
    }
    QSignalSpy seen(this, SIGNAL(syncBroadcastSeen()));
    QVERIFY(daemon.emitSyncStarted(announced));
    QVERIFY(waitForBroadcast(seen));
    QVERIFY(!source().isExternalSyncWorking());
    QVERIFY(!log->hasMessaging(QStringLiteral("Creating FAKE action")));
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_ZelSource::secondSyncStartedWhileFollowing()
{
    createService();
    QVERIFY(daemon.emitSyncStarted(accountNumber));
    QVERIFY(waitForFakeAction(true));
    QSignalSpy seen(this, SIGNAL(syncBroadcastSeen()));
    QVERIFY(daemon.emitSyncStarted(accountNumber));
    QVERIFY(waitForBroadcast(seen));
    QCOMPARE(log->countMessaging({QStringLiteral("Creating FAKE action")}), 1);
    QVERIFY(source().isExternalSyncWorking());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelSource::syncStateFoundAtConstruction_data()
{
    QTest::addColumn<int>("syncState");
    QTest::addColumn<bool>("follows");

    QTest::newRow("synchronising") << 2 << true;
    QTest::newRow("idle") << 0 << false;
    QTest::newRow("other state") << 1 << false;
}

void tst_ZelSource::syncStateFoundAtConstruction()
{
    QFETCH(int, syncState);
    QFETCH(bool, follows);

    QVERIFY(daemon.setSyncInfo(accountNumber, syncState, 10));
    createService();
    // Deferred to the first turn of the event loop, never inside the constructor.
    QVERIFY(!service->isWorking());
    if (follows) {
        QVERIFY(waitForFakeAction(true));
        QVERIFY(service->isWorking());
    } else {
        // The look at the state was posted from the constructor; it has run by now.
        QVERIFY(waitForPostedEvents());
        QVERIFY(!source().isExternalSyncWorking());
        QVERIFY(!service->isWorking());
    }
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelSource::syncCompletedWithoutFakeActionOnlyLogs()
{
    createService();
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QSignalSpy seen(this, SIGNAL(syncBroadcastSeen()));
    QVERIFY(daemon.emitSyncCompleted(accountNumber));
    QVERIFY(waitForBroadcast(seen));
    QVERIFY(log->hasMessaging(QStringLiteral("Synchronize COMPLETED signal received for the account")));
    QVERIFY(!log->hasMessaging(QStringLiteral("FAKE action is completed")));
    QCOMPARE(completed.count(), 0);
}

void tst_ZelSource::cancellingAFollowedSyncStopsItAtTheDaemon()
{
    createService();
    QVERIFY(daemon.emitSyncStarted(accountNumber));
    QVERIFY(waitForFakeAction(true));

    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QStringLiteral("stop")));
    QVERIFY(!service->isWorking());
    // QMF hears the cancellation, once.
    QCOMPARE(reportedErrors(status), QList<int>{int(QMailServiceAction::Status::ErrCancel)});
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("stopSync(%1, 1030)").arg(accountNumber)});
}

void tst_ZelSource::broadcastFromAnotherSenderIsIgnored()
{
    createService();
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("intruder"));
    QVERIFY(intruder.isConnected());

    QDBusMessage forged = QDBusMessage::createSignal(QLatin1String(Activesync::DaemonObjectPath),
                                                     QLatin1String(Activesync::DaemonInterfaceName),
                                                     QStringLiteral("syncStarted"));
    forged << qulonglong(accountNumber);
    QVERIFY(intruder.send(forged));
    // The bus handles the intruder's messages in order: once this call is answered, the forged
    // signal is on its way to us ahead of anything the daemon sends from now on.
    QVERIFY(intruder.interface()->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName)));

    // The daemon's genuine syncCompleted follows it on our connection. Once the source's own
    // receiver has logged it, the forged signal has been handed out before it; taken for the
    // daemon's, it would have started a FAKE action, which this syncCompleted would end.
    QVERIFY(daemon.emitSyncCompleted(accountNumber));
    QTRY_VERIFY(log->hasMessaging(QStringLiteral("Synchronize COMPLETED signal received for the account")));

    QVERIFY(!log->hasMessaging(QStringLiteral("Creating FAKE action")));
    QVERIFY(!log->hasMessaging(QStringLiteral("FAKE action is completed")));
    QVERIFY(!source().isExternalSyncWorking());
    QVERIFY(!service->isWorking());
    QCOMPARE(completed.count(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("intruder"));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelSource::protocolRequest_data()
{
    QTest::addColumn<bool>("working");
    QTest::addColumn<qulonglong>("account");
    QTest::addColumn<bool>("result");
    QTest::addColumn<bool>("completes");

    QTest::newRow("idle, own account") << false << accountNumber << true << true;
    QTest::newRow("working, own account") << true << accountNumber << true << false;
    QTest::newRow("another account") << false << otherAccount() << false << false;
}

void tst_ZelSource::protocolRequest()
{
    QFETCH(bool, working);
    QFETCH(qulonglong, account);
    QFETCH(bool, result);
    QFETCH(bool, completes);

    createService();
    if (working)
        QVERIFY(service->startWaiting());
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    QCOMPARE(source().protocolRequest(QMailAccountId(account), QStringLiteral("anything"), ZelProtocolData()), result);
    QCOMPARE(status.count(), result ? 1 : 0);
    if (result)
        QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().text, QStringLiteral("protocol request received"));
    // Deferred: never inside the call, and no later than the next pass of the event loop.
    QCOMPARE(completed.count(), 0);
    QVERIFY(waitForPostedEvents());
    QCOMPARE(completed.count(), completes ? 1 : 0);
    QCOMPARE(service->isWorking(), working);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelSource::unsupportedRanges()
{
    createService();
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(!source().retrieveMessageRange(QMailMessageId(5), 100));
    QVERIFY(log->hasMessaging(QStringLiteral("retrieveMessageRange")));
    QVERIFY(!source().retrieveMessagePartRange(QMailMessagePart::Location(QStringLiteral("5-1.2")), 100));
    QVERIFY(waitForPostedEvents());
    QCOMPARE(completed.count(), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelSource::prepareMessagesCompletes()
{
    createService();
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().prepareMessages({}));
    QCOMPARE(completed.count(), 0);
    QVERIFY(completed.wait());
    QCOMPARE(completed.first().at(0).toBool(), true);
    QVERIFY(log->hasMessaging(QStringLiteral("ZelSource::Action completed")));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

QTEST_GUILESS_MAIN(tst_ZelSource)
#include "tst_zelsource.moc"
