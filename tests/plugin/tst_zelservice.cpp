/*
 * Exercises one ZelService object at a time against a daemon that the fixture starts once and
 * resets before each test. A test puts the service into a state with startWaiting(), or by handing
 * a request to its scheduler, then drives ticks, stops or cancellations by hand. What comes back
 * is read from three places: the service's Qt signals, recorded by spies, the captured log, and
 * the list of calls that reached the daemon. Spies created after the setup steps deliberately miss
 * the reports of those steps, so moving one changes the expected counts.
 */
#include "daemoncall.h"
#include "pendinganswers.h"
#include "asdaemonoperationrequest.h"
#include "daemonfixture.h"
#include "logcapture.h"
#include "serviceaccount.h"
#include "postedevents.h"
#include "requestscheduler.h"
#include "progressticker.h"
#include "tickfreeservice.h"
#include "zelservice.h"

#include <asdbusinterface.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailstore.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;

// Takes the argument list of one recorded statusChanged emission, whose first argument has to hold
// a Status. The code is returned as an int so that it can be compared with the int columns of the
// data tables.
int errorCodeOf(const QList<QVariant> &arguments)
{
    return int(arguments.at(0).value<QMailServiceAction::Status>().errorCode);
}

QString textOf(const QList<QVariant> &arguments)
{
    return arguments.at(0).value<QMailServiceAction::Status>().text;
}

} // namespace

// The service object: its answers, the waiting state with its progress counter, completion
// and cancellation. The service's timer never ticks on its own (TickFreeService): ticks are
// driven by calling the ticker's tick() directly, so every count of reports is exact.
class tst_ZelService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four by name: initTestCase() and cleanupTestCase() run once around the
    // whole suite, init() and cleanup() around every test function and, for a data-driven one,
    // around every row.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void answers();
    void startWaitingTwice();
    // A slot ending in _data fills the table for the test of the same name, which then runs once
    // per row.
    void stopWaitingReports_data();
    void stopWaitingReports();
    void stopWaitingWhileIdleReportsNothing();
    void setProgressWhileIdle();
    void countsFromTheDaemonsProgress();
    void raisesTheTotalWhileRequestsLive();
    void atTheTotalWithNothingAliveReportsNothing();
    void fixedProgressOfTheListener();
    void completeActionLeavesTheWaitingState();
    void updateStatusReportsText();
    void cancelWhileIdle();
    void cancelWhileWaiting_data();
    void cancelWhileWaiting();
    void deletionWhileWaitingReportsCancel();
    void theRealTimerAdvancesTheProgress();

private:
    bool tick();
    AsDaemonOperationRequest *folderListRequest();

    DaemonFixture daemon;
    // Replaced for every test. deletionWhileWaitingReportsCancel() empties it itself, so cleanup()
    // may find it null.
    std::unique_ptr<TickFreeService> service;
    std::unique_ptr<LogCapture> log;
};

void tst_ZelService::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    // Kept at namespace scope, so the request lambda in folderListRequest() can read it without
    // capturing the test object.
    accountNumber = account.toULongLong();
}

void tst_ZelService::init()
{
    // The reset comes before the service is built, so the calls compared at a test's end belong to
    // that test alone.
    QVERIFY(daemon.reset());
    // Tests such as raisesTheTotalWhileRequestsLive() need a request that is still alive after the
    // daemon has answered it.
    QVERIFY(daemon.setAutoCompletion(false));
    // The capture is in place before the service exists, so messages from the service's
    // constructor are caught too.
    log.reset(new LogCapture);
    service.reset(new TickFreeService(QMailAccountId(accountNumber)));
}

void tst_ZelService::cleanup()
{
    // Reverse order of init(): the service logs from its destructor, and the capture must still be
    // there to take that message.
    service.reset();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_ZelService::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

bool tst_ZelService::tick()
{
    // Calling by name goes through the meta-object, so tick need not be publicly accessible, and
    // the result is false if no such method exists. Ticker and test share a thread, so the tick
    // has run by the time this returns.
    return QMetaObject::invokeMethod(service->progressTicker(), "tick");
}

// Builds a request whose work is a folderSync call for the suite's account. It sends that call
// once it has gone through addAndAnswer(), as the expected call lists of the tests show.
AsDaemonOperationRequest *tst_ZelService::folderListRequest()
{
    // The proxy is a child of the service, as answers() checks. The lambda copies only the
    // pointer, so it must not be run after the service is gone.
    Activesync::AsDBusInterface *proxy = service->daemonInterface();
    return new AsDaemonOperationRequest(
        *service, QMailAccountId(accountNumber), [proxy] { return DaemonCall::folderSync(proxy, accountNumber); },
        &service->source());
}

// Runs the same checks on two services living side by side, to show that each has its own parts
// and that creating a service neither starts the waiting state nor calls the daemon.
void tst_ZelService::answers()
{
    QMailAccount stored;
    QMailAccountConfiguration storedConfig;
    // Adding the account gives it its id, which the second service needs, so this has to come
    // before the constructor call.
    QVERIFY(QMailStore::instance()->addAccount(&stored, &storedConfig));
    ZelService other(stored.id());
    // The cast is needed because a braced list in a range-for must have elements of one type, and
    // the two pointers differ.
    for (ZelService *s : {static_cast<ZelService *>(service.get()), &other}) {
        QCOMPARE(s->service(), QStringLiteral("zelmail"));
        QVERIFY(s->hasSource());
        QVERIFY(s->hasSink());
        QVERIFY(s->available());
        QVERIFY(!s->isWorking());
        QVERIFY(!s->progressTicker()->isTimerRunning());
        QVERIFY(s->daemonInterface());
        QVERIFY(s->scheduler());
        // Being children of the service, the proxy and the scheduler are deleted together with it.
        QCOMPARE(s->daemonInterface()->parent(), s);
        QCOMPARE(s->scheduler()->parent(), s);
    }
    QCOMPARE(service->accountId(), QMailAccountId(accountNumber));
    QCOMPARE(other.accountId(), stored.id());
    QVERIFY(&service->source() != &other.source());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// A second start during the waiting state is refused and changes nothing: no report, no reset of
// the counter, no stopped timer.
void tst_ZelService::startWaitingTwice()
{
    // Created before the start so that the initial report of 0 out of 1000 is recorded.
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    QVERIFY(service->startWaiting());
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.first().at(0).toUInt(), 0u);
    QCOMPARE(progress.first().at(1).toUInt(), 1000u);
    QVERIFY(service->isWorking());
    QVERIFY(service->progressTicker()->isTimerRunning());

    // Moves the counter off 0. Without this step a second start that wrongly reset the progress
    // would go unnoticed.
    QVERIFY(tick());
    QCOMPARE(service->progressTicker()->progress(), 1);

    QVERIFY(!service->startWaiting());
    QCOMPARE(log->countMessaging({QStringLiteral("Timer is active, working is"), QStringLiteral("true")}), 1);
    // The two reports are 0 from the first start and 1 from the tick; the refused start added
    // none.
    QCOMPARE(progress.count(), 2);
    QCOMPARE(service->progressTicker()->progress(), 1);
    QCOMPARE(service->progressTicker()->maxProgress(), 1000);
    QVERIFY(service->progressTicker()->isTimerRunning());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelService::stopWaitingReports_data()
{
    // The code as it is handed to stopWaiting().
    QTest::addColumn<int>("code");
    // True for a code that counts as success: one Successful activity and no status. False means
    // one status with an error and no activity. The two columns that follow are checked only in
    // the false case.
    QTest::addColumn<bool>("activity");
    QTest::addColumn<int>("errorCode");
    // The service gives no words of its own: QMF's updateStatus puts in the standard text.
    QTest::addColumn<QString>("text");

    QTest::newRow("200 success") << 200 << true << 0 << QString();
    QTest::newRow("1001 success") << 1001 << true << 0 << QString();
    // QMF's codes by name: its generations number them differently.
    // One test of success for the waiting state and the scheduler: a code that is an error
    // for QMF fails the waiting too, one that is none succeeds.
    QTest::newRow("-1000 fails") << -1000 << false << int(QMailServiceAction::Status::ErrConfiguration)
                                 << QStringLiteral("Unable to use account due to invalid configuration.");
    QTest::newRow("401 login failed") << 401 << false << int(QMailServiceAction::Status::ErrLoginFailed)
                                      << QStringLiteral("Login failed - check user name and password.");
    QTest::newRow("-1 failed call") << -1 << false << int(QMailServiceAction::Status::ErrConfiguration)
                                    << QStringLiteral("Unable to use account due to invalid configuration.");
    // Zero is not a success here. It ends the waiting as a cancellation, unlike the 0 in the
    // errorCode column, which is QMF's value for no error.
    QTest::newRow("0 cancel") << 0 << false << int(QMailServiceAction::Status::ErrCancel) << QStringLiteral("Operation cancelled.");
    QTest::newRow("4001 no error for QMF") << 4001 << true << 0 << QString();
}

// Ends a waiting state with each code of the table and checks that exactly one kind of report goes
// out, either activity or status, never both.
void tst_ZelService::stopWaitingReports()
{
    QFETCH(int, code);
    QFETCH(bool, activity);
    QFETCH(int, errorCode);

    QVERIFY(service->startWaiting());
    QSignalSpy activitySpy(service.get(), SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    service->stopWaiting(code);
    QVERIFY(!service->isWorking());
    QVERIFY(!service->progressTicker()->isTimerRunning());
    // Ending the waiting state does not complete the action; that signal comes from
    // completeAction(), tested separately below.
    QCOMPARE(completed.count(), 0);
    if (activity) {
        QCOMPARE(activitySpy.count(), 1);
        QCOMPARE(activitySpy.first().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Successful);
        QCOMPARE(status.count(), 0);
    } else {
        QCOMPARE(activitySpy.count(), 0);
        QCOMPARE(status.count(), 1);
        QCOMPARE(errorCodeOf(status.first()), errorCode);
        QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().accountId, QMailAccountId(accountNumber));
        // QTEST takes the expected value straight from the current row's "text" column, which is
        // why that column is not fetched above.
        QTEST(textOf(status.first()), "text");
    }
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// Uses one code each for success, error and cancellation. All three produce a report in
// stopWaitingReports(); without a preceding startWaiting() they must stay silent.
void tst_ZelService::stopWaitingWhileIdleReportsNothing()
{
    QSignalSpy activity(service.get(), SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    for (int code : {200, 401, 0})
        service->stopWaiting(code);
    QCOMPARE(activity.count(), 0);
    QCOMPARE(status.count(), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// While idle, setProgress() stores its values without a signal. A start then discards them for 0
// out of 1000, so values meant for an action have to be set after startWaiting().
void tst_ZelService::setProgressWhileIdle()
{
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    service->setProgress(40, 100);
    QCOMPARE(progress.count(), 0);
    QCOMPARE(service->progressTicker()->progress(), 40);
    QCOMPARE(service->progressTicker()->maxProgress(), 100);

    QVERIFY(service->startWaiting());
    QCOMPARE(service->progressTicker()->progress(), 0);
    QCOMPARE(service->progressTicker()->maxProgress(), 1000);
    service->setProgress(40, 100);
    // One report from the start and one from the setProgress() call during the waiting state; the
    // idle call is not among them.
    QCOMPARE(progress.count(), 2);
    QCOMPARE(progress.last().at(0).toUInt(), 40u);
    QCOMPARE(progress.last().at(1).toUInt(), 100u);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// Follows the counter through six ticks: 1, 2, 3 by single steps, 401 after the daemon's 400, then
// 402 and 403 while records that must not count are in place.
void tst_ZelService::countsFromTheDaemonsProgress()
{
    QVERIFY(service->startWaiting());
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    // No record for the account: one step per tick.
    for (int i = 1; i <= 3; ++i) {
        QVERIFY(tick());
        QCOMPARE(progress.last().at(0).toUInt(), uint(i));
        QCOMPARE(progress.last().at(1).toUInt(), 1000u);
    }
    // Besides the progress, each tick reports one status that carries text but no error.
    QCOMPARE(status.count(), 3);
    QCOMPARE(textOf(status.last()), QStringLiteral("Progressing..."));
    QCOMPARE(errorCodeOf(status.last()), 0);

    // The daemon's count is taken when it is ahead, and then one more step.
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 400));
    QVERIFY(tick());
    QCOMPARE(progress.last().at(0).toUInt(), 401u);

    // Another account's record is not this service's.
    QVERIFY(daemon.setSyncInfo(accountNumber + 1, 2, 900));
    QVERIFY(tick());
    QCOMPARE(progress.last().at(0).toUInt(), 402u);

    // A count equal to the total is ignored.
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 1000));
    QVERIFY(tick());
    QCOMPARE(progress.last().at(0).toUInt(), 403u);
    QCOMPARE(progress.count(), 6);
    // Consulting the daemon's progress leaves no entry in the compared call list.
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// A counter that has reached its total while a request is still open must not stall. The tick asks
// the daemon about the request, and on a positive answer the total grows by 100 and the progress
// by one: 1000 of 1000 becomes 1001 of 1100.
void tst_ZelService::raisesTheTotalWhileRequestsLive()
{
    // Handing over the request also brings the service into the waiting state, so there is no
    // startWaiting() here.
    const int id = addAndAnswer(service->scheduler(), folderListRequest());
    QVERIFY(id > 0);
    // Set before the spy exists, so the report this call makes is not counted below.
    service->setProgress(1000, 1000);
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));

    QVERIFY(tick());
    // The raise waits for the daemon's answer that the request lives.
    QTRY_COMPARE(progress.count(), 1);
    QCOMPARE(progress.last().at(0).toUInt(), 1001u);
    QCOMPARE(progress.last().at(1).toUInt(), 1100u);
    QVERIFY(log->hasMessaging(QStringLiteral("reached max progress, but it seems that some requests are still alive, continue")));
    QVERIFY(service->isWorking());
    // The outer parentheses keep the preprocessor from splitting the braced list at its comma into
    // separate macro arguments.
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("folderSync(%1)").arg(accountNumber), QStringLiteral("isRequestAlive(%1)").arg(id)}));
}

// Counterpart of the previous test. With no request in the scheduler there is nothing to ask the
// daemon about, so the tick leaves 1000 of 1000 as it is and sends no signal.
void tst_ZelService::atTheTotalWithNothingAliveReportsNothing()
{
    QVERIFY(service->startWaiting());
    service->setProgress(1000, 1000);
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    QVERIFY(tick());
    QCOMPARE(progress.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(service->progressTicker()->progress(), 1000);
    QCOMPARE(service->progressTicker()->maxProgress(), 1000);

    // Unless the daemon's count moved the progress first (ahead, and not equal to the total).
    service->setProgress(900, 1000);
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 999));
    QVERIFY(tick());
    QCOMPARE(progress.last().at(0).toUInt(), 1000u);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// With the counter disallowed, a tick repeats the values last set, 40 of 100, and the daemon's 700
// has no influence. The status text is still sent with each tick.
void tst_ZelService::fixedProgressOfTheListener()
{
    QVERIFY(service->startWaiting());
    service->allowProgressCounter(false);
    service->setProgress(40, 100);
    QVERIFY(daemon.setSyncInfo(accountNumber, 2, 700));
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    for (int i = 0; i < 4; ++i)
        QVERIFY(tick());
    QCOMPARE(progress.count(), 4);
    for (const QList<QVariant> &arguments : progress) {
        QCOMPARE(arguments.at(0).toUInt(), 40u);
        QCOMPARE(arguments.at(1).toUInt(), 100u);
    }
    QCOMPARE(status.count(), 4);
    QCOMPARE(textOf(status.last()), QStringLiteral("Progressing..."));

    // The next action counts again.
    service->stopWaiting(200);
    QVERIFY(service->startWaiting());
    // The ban does not outlive the action: after a stop and a new start the counter is allowed
    // again without a call to allowProgressCounter().
    QVERIFY(service->progressTicker()->isCounterAllowed());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// "Leaves" means that the waiting state stays as it was. completeAction() reports success and
// completion, but the service goes on working and its timer keeps running until the waiting is
// stopped separately.
void tst_ZelService::completeActionLeavesTheWaitingState()
{
    QVERIFY(service->startWaiting());
    QSignalSpy activity(service.get(), SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(QMetaObject::invokeMethod(service.get(), "completeAction"));
    QCOMPARE(activity.count(), 1);
    QCOMPARE(activity.first().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Successful);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QVERIFY(service->isWorking());
    QVERIFY(service->progressTicker()->isTimerRunning());
    QVERIFY(log->hasMessaging(QStringLiteral("Action completed")));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// A plain text is wrapped in a Status with error code 0 and the service's account. The folder and
// message ids stay invalid, since the text concerns neither.
void tst_ZelService::updateStatusReportsText()
{
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    // Q_ARG passes the type name along, which makes the lookup choose the updateStatus that takes
    // a single QString.
    QVERIFY(QMetaObject::invokeMethod(service.get(), "updateStatus", Q_ARG(QString, QStringLiteral("hello"))));
    QCOMPARE(status.count(), 1);
    const auto reported = status.first().at(0).value<QMailServiceAction::Status>();
    QCOMPARE(int(reported.errorCode), 0);
    QCOMPARE(reported.text, QStringLiteral("hello"));
    QCOMPARE(reported.accountId, QMailAccountId(accountNumber));
    QVERIFY(!reported.folderId.isValid());
    QVERIFY(!reported.messageId.isValid());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// A cancellation with nothing running still succeeds and is announced through operationCanceled
// and availabilityChanged(true). No status is sent, as there is no action whose failure could be
// reported.
void tst_ZelService::cancelWhileIdle()
{
    QSignalSpy canceled(service.get(), SIGNAL(operationCanceled(QMailServiceAction::Status::ErrorCode)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy availability(service.get(), SIGNAL(availabilityChanged(bool)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QStringLiteral("nothing runs")));
    QCOMPARE(canceled.count(), 1);
    QCOMPARE(canceled.first().at(0).value<QMailServiceAction::Status::ErrorCode>(), QMailServiceAction::Status::ErrCancel);
    QCOMPARE(status.count(), 0);
    QCOMPARE(availability.count(), 1);
    QCOMPARE(availability.first().at(0).toBool(), true);
    QCOMPARE(completed.count(), 0);
    // The number is derived from the enumerator, not written out, because QMF generations number
    // the codes differently. The quotes belong to the expected text, as QDebug prints a QString
    // inside quotes.
    QCOMPARE(log->countMessaging({QStringLiteral("cancelOperation code"),
                                  QString::number(int(QMailServiceAction::Status::ErrCancel)),
                                  QStringLiteral("\"nothing runs\"")}), 1);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ZelService::cancelWhileWaiting_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("cancelled by the user") << int(QMailServiceAction::Status::ErrCancel);
    // A code the daemon has no number for still reaches it as a cancellation, never as "no
    // error". 21 is no code of either QMF line, yet a value that both lines' ErrorCode can hold.
    QTest::newRow("a code of no table") << 21;
}

// Cancels with two requests open. QMF must get a single status whatever the number of requests,
// while the daemon must get one abort for each of them.
void tst_ZelService::cancelWhileWaiting()
{
    QFETCH(int, code);
    RequestScheduler *scheduler = service->scheduler();
    const int first = addAndAnswer(scheduler, folderListRequest());
    const int second = addAndAnswer(scheduler, folderListRequest());
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrorCode(code), QString()));
    QCOMPARE(status.count(), 1);
    // QMF learns the code it cancelled with; the daemon hears a cancellation it knows.
    QCOMPARE(errorCodeOf(status.first()), code);
    QVERIFY(!service->isWorking());
    QVERIFY(!service->progressTicker()->isTimerRunning());
    // The queues are empty: nothing is left to ask the daemon about.
    QVERIFY(!checkAndAnswer(scheduler, service->daemonInterface()));

    // Whatever the cancellation left for the event loop (the requests' deletion) has run.
    QVERIFY(waitForPostedEvents());
    QCOMPARE(completed.count(), 0);
    QStringList calls = daemon.calls();
    // Two folderSync calls from the setup and two aborts. The setup calls come first, so mid(2)
    // leaves just the aborts.
    QCOMPARE(calls.size(), 4);
    QStringList aborts = calls.mid(2);
    // Both lists are sorted because the order in which the requests are aborted is not part of
    // what is checked.
    aborts.sort();
    // The same 1030 is expected for both rows of the table, so the 21 given to QMF never appears
    // in a call to the daemon.
    QStringList expected{QStringLiteral("abortRequest(%1, 1030)").arg(first), QStringLiteral("abortRequest(%1, 1030)").arg(second)};
    expected.sort();
    QCOMPARE(aborts, expected);
}

// Deleting a service with an open request must report ErrCancel, and must do so while its source
// and sink still exist, since a receiver of the signal may reach for them.
void tst_ZelService::deletionWhileWaitingReportsCancel()
{
    addAndAnswer(service->scheduler(), folderListRequest());
    // A QPointer turns null when its object is destroyed, so the handler can see whether the parts
    // exist at the moment of the signal, and the checks after the deletion can see that they are
    // gone.
    QPointer<QObject> source(&service->source());
    QPointer<QObject> sink(&service->sink());
    bool partsAliveAtReport = false;
    // Remains -1 if the destructor sends no status, which then fails the comparison below.
    int reportedCode = -1;
    // A spy would show only that the signal came; a handler running inside the emission can look
    // at the parts at that very moment. Capturing locals by reference works because the service is
    // deleted within this function.
    connect(service.get(), qOverload<QMailServiceAction::Status>(&QMailMessageService::statusChanged), this,
            [&](const QMailServiceAction::Status &status) {
                reportedCode = int(status.errorCode);
                partsAliveAtReport = !source.isNull() && !sink.isNull();
            });

    service.reset();
    QCOMPARE(reportedCode, int(QMailServiceAction::Status::ErrCancel));
    QVERIFY(partsAliveAtReport);
    QVERIFY(source.isNull());
    QVERIFY(sink.isNull());
    QVERIFY(log->hasMessaging(QStringLiteral(" ZelService::~ZelService")));
    // Deleting the service makes no daemon call: its requests simply go.
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(%1)").arg(accountNumber)});
}

// Uses a plain ZelService in place of the suite's TickFreeService, so ticks arrive through the
// event loop that the waiting macro runs.
void tst_ZelService::theRealTimerAdvancesTheProgress()
{
    // The one test with a ticking timer. Only bounds that hold on any machine: at least one
    // tick comes, one step per tick, and each tick reports the progress as "Progressing...".
    ZelService ticking{QMailAccountId(accountNumber)};
    QSignalSpy progress(&ticking, SIGNAL(progressChanged(uint,uint)));
    QSignalSpy status(&ticking, SIGNAL(statusChanged(QMailServiceAction::Status)));
    QVERIFY(ticking.startWaiting());
    QCOMPARE(progress.count(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 2, 30000);
    // The first report is the start's 0 of 1000; the others are ticks. No event loop runs between
    // here and the status comparison, so no further tick can come in between and upset the
    // figures.
    const int ticks = progress.count() - 1;
    QCOMPARE(ticking.progressTicker()->progress(), ticks);
    QCOMPARE(progress.last().at(0).toUInt(), uint(ticks));
    QCOMPARE(progress.last().at(1).toUInt(), 1000u);
    QCOMPARE(status.count(), ticks);
    QCOMPARE(textOf(status.last()), QStringLiteral("Progressing..."));

    ticking.stopWaiting(200);
    QVERIFY(!ticking.progressTicker()->isTimerRunning());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

// Gives the test a QCoreApplication, which supplies an event loop without needing a display. The
// moc file is included after it because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_ZelService)
#include "tst_zelservice.moc"
