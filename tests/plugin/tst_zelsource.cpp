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

} // namespace

// The source's synchronisation: the duplicate-request window, synchronisations the daemon
// starts by itself (which open no action and leave the account free), protocol requests and
// the operations that complete or refuse at once.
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

    void daemonSyncOpensNoAction_data();
    void daemonSyncOpensNoAction();
    void serviceCreatedDuringADaemonSyncIsFree();
    void cancellingDuringADaemonSyncCallsNoStopSync_data();
    void cancellingDuringADaemonSyncCallsNoStopSync();

    void protocolRequest_data();
    void protocolRequest();
    void unsupportedRanges();
    void prepareMessagesCompletes();

private:
    void createService();
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    // Starts a full synchronisation and waits until the log holds `expectedCalls` calls and the
    // daemon's "syncStarted" for it has been handled here, so that whatever the plugin makes of
    // that announcement is in the log too.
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
    return source().retrieveAll(QMailAccountId(accountNumber)) && daemon.waitForCalls(expectedCalls)
        && daemon.roundTrip();
}

void tst_ZelSource::firstSyncReachesTheDaemon()
{
    createService();
    // lastSyncTime starts at 0, far outside the window whatever the clock says.
    QVERIFY(startSync(1));
    QVERIFY(service->isWorking());
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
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
    QVERIFY(startSync(1));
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
        ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
    } else {
        QVERIFY(service->isWorking());
        QVERIFY(daemon.waitForCalls(2));
        QVERIFY(daemon.roundTrip());
        ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), syncCall()}));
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
    if (code == -1) {
        // Refused: no request, no announcement.
        QVERIFY(daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::refuse()));
        QVERIFY(startSync(1));
        expected << syncCall();
    } else {
        QVERIFY(startSync(1));
        expected << syncCall();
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

    expected << syncCall();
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
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.roundTrip());
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);

    // Within the window the same call is answered without the daemon, and still says true.
    QVERIFY(run());
    QTRY_COMPARE(completed.count(), 2);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_ZelSource::daemonSyncOpensNoAction_data()
{
    QTest::addColumn<bool>("liveRequest");
    QTest::addColumn<qulonglong>("announced");

    QTest::newRow("own account, idle") << false << accountNumber;
    QTest::newRow("another account") << false << otherAccount();
    QTest::newRow("own account, while a request lives") << true << accountNumber;
}

void tst_ZelSource::daemonSyncOpensNoAction()
{
    QFETCH(bool, liveRequest);
    QFETCH(qulonglong, announced);

    createService();
    QStringList expected;
    if (liveRequest) {
        QVERIFY(startSync(1));
        expected << syncCall();
    }
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy activity(service.data(), SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy progress(service.data(), SIGNAL(progressChanged(uint,uint)));

    // A synchronisation of the daemon's own, from its start to its end: the sync information
    // says so as well.
    QVERIFY(daemon.setSyncInfo(announced, 2, 0));
    QSignalSpy seen(this, SIGNAL(syncBroadcastSeen()));
    QVERIFY(daemon.emitSyncStarted(announced));
    QVERIFY(waitForBroadcast(seen));
    QCOMPARE(service->isWorking(), liveRequest);
    QCOMPARE(service->progressTicker()->isTimerRunning(), liveRequest);
    seen.clear();
    QVERIFY(daemon.setSyncInfo(announced, 0, 0));
    QVERIFY(daemon.emitSyncCompleted(announced));
    QVERIFY(waitForBroadcast(seen));
    QVERIFY(daemon.roundTrip());

    // Nothing was reported for it, and its end ended nothing. (A running request's waiting
    // timer may report its progress meanwhile, but never an error.)
    QCOMPARE(completed.count(), 0);
    QCOMPARE(activity.count(), 0);
    QCOMPARE(reportedErrors(status), QList<int>());
    if (!liveRequest) {
        QCOMPARE(status.count(), 0);
        QCOMPARE(progress.count(), 0);
    }
    QCOMPARE(service->isWorking(), liveRequest);

    if (liveRequest) {
        // The request's own completion ends its action, and only once.
        QVERIFY(daemon.completeRequest(1, 200));
        QTRY_COMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(0).toBool(), true);
    } else {
        // The account is free: the next action runs at once and reaches the daemon.
        QVERIFY(startSync(1));
        QVERIFY(service->isWorking());
        expected << syncCall();
    }
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_ZelSource::serviceCreatedDuringADaemonSyncIsFree()
{
    // The daemon synchronises the account already when the service comes: nothing of the
    // service waits for that synchronisation, then or on any later pass of the event loop.
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 10));
    createService();
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy progress(service.data(), SIGNAL(progressChanged(uint,uint)));
    QVERIFY(waitForPostedEvents());
    QVERIFY(!service->isWorking());
    QVERIFY(!service->progressTicker()->isTimerRunning());
    QCOMPARE(status.count(), 0);
    QCOMPARE(progress.count(), 0);

    QVERIFY(startSync(1));
    QVERIFY(service->isWorking());
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_ZelSource::cancellingDuringADaemonSyncCallsNoStopSync_data()
{
    QTest::addColumn<bool>("ownAction");

    QTest::newRow("with an action of the account running") << true;
    QTest::newRow("with no action running") << false;
}

void tst_ZelSource::cancellingDuringADaemonSyncCallsNoStopSync()
{
    // The daemon's own synchronisation is no action of the plugin's: a cancellation ends what
    // the account's action asked for, and leaves the daemon's synchronisation running.
    QFETCH(bool, ownAction);

    createService();
    QStringList expected;
    if (ownAction) {
        QVERIFY(startSync(1));
        expected << syncCall();
    }
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 0));
    QSignalSpy seen(this, SIGNAL(syncBroadcastSeen()));
    QVERIFY(daemon.emitSyncStarted(accountNumber));
    QVERIFY(waitForBroadcast(seen));

    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QStringLiteral("stop")));
    QVERIFY(!service->isWorking());
    // QMF hears the cancellation of a running action, once; with none there is nothing to hear.
    QCOMPARE(reportedErrors(status),
             ownAction ? QList<int>{int(QMailServiceAction::Status::ErrCancel)} : QList<int>());
    if (ownAction)
        expected << QStringLiteral("abortRequest(1, 1030)");
    QVERIFY(daemon.waitForCalls(expected.size()));
    QVERIFY(daemon.roundTrip());
    ZEL_COMPARE_CALLS(daemon, expected);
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
