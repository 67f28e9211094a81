#include "daemoncall.h"
#include "pendinganswers.h"
#include "asdaemonoperationrequest.h"
#include "daemonfixture.h"
#include "logcapture.h"
#include "serviceaccount.h"
#include "requestscheduler.h"
#include "progressticker.h"
#include "tickfreeservice.h"
#include "zelservice.h"

#include <asdbusinterface.h>

#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;
QString folderSyncCall()
{
    return QStringLiteral("folderSync(%1)").arg(accountNumber);
}

// The report's request pointer, read without touching the object, which may be gone by now.
AsDaemonRequest *reportedRequest(const QList<QVariant> &arguments)
{
    return *static_cast<AsDaemonRequest *const *>(arguments.at(1).constData());
}

// Late enough that a loaded machine, or a sanitizer build, sets a test up long before the answers
// free any place among the calls out.
constexpr int LateAnswerMs = 10000;

QString aliveCall(int id)
{
    return QStringLiteral("isRequestAlive(%1)").arg(id);
}

} // namespace

// Daemon requests and the scheduler of one service, against the stand-in daemon. Completion is
// manual: each test decides when and how the daemon reports. The service's timer never ticks
// on its own, so no progress report slips in between the reports that the tests count.
class tst_Requests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void completionMatchesByIdentifierOnly_data();
    void completionMatchesByIdentifierOnly();
    void completionBeforeExecutionMatchesNothing();
    void secondCompletionBeforeTheDeletionIsIgnored_data();
    void secondCompletionBeforeTheDeletionIsIgnored();
    void zeroIsAValidIdentifier();
    void failedCallReportsAfterItsAnswer_data();
    void failedCallReportsAfterItsAnswer();
    void cancellationAbortsAtTheDaemon();
    void deletionBeforeTheAnswerStillAborts_data();
    void deletionBeforeTheAnswerStillAborts();
    void cancellationOfRunningRequests();
    void firstFailureDecidesTheOutcome_data();
    void firstFailureDecidesTheOutcome();
    void secondQueueWaitsForTheFirst();
    void secondQueueRunsInArrivalOrder();
    void failingSecondQueueRequestCompletesTheAction();
    void cancelledReportEmptiesBothQueues();
    void duplicateRegistrationIsRefused();
    void checkRequestsOnLiveRequest();
    void checkRequestsOnDeadRequest();
    void checkRequestsWithDaemonGone();
    void checkRequestsWithoutProxy();
    void checkRequestsAsksForWaitingSecondQueueRequest();
    void heldSecondQueueRequestIsNotTakenForEnded();
    void cancelAbortsOnlyWhatReachedTheDaemon();
    void destroyedRequestLeavesTheQueues();

private:
    AsDaemonOperationRequest *folderListRequest();
    AsDaemonOperationRequest *folderRequest(const QString &folder);

    DaemonFixture daemon;
    std::unique_ptr<TickFreeService> service;
    std::unique_ptr<LogCapture> log;
};

void tst_Requests::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    accountNumber = account.toULongLong();
}

void tst_Requests::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::ManualCompletion));
    log.reset(new LogCapture);
    service.reset(new TickFreeService(QMailAccountId(accountNumber)));
}

void tst_Requests::cleanup()
{
    service.reset();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Requests::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

AsDaemonOperationRequest *tst_Requests::folderListRequest()
{
    Activesync::AsDBusInterface *proxy = service->daemonInterface();
    return new AsDaemonOperationRequest(
        *service, QMailAccountId(accountNumber), [proxy] { return DaemonCall::folderSync(proxy, accountNumber); },
        &service->source());
}

AsDaemonOperationRequest *tst_Requests::folderRequest(const QString &folder)
{
    Activesync::AsDBusInterface *proxy = service->daemonInterface();
    return new AsDaemonOperationRequest(
        *service, QMailAccountId(accountNumber),
        [proxy, folder] { return DaemonCall::syncSpecificFolders(proxy, accountNumber, {folder}, 0, 0); },
        &service->source());
}

void tst_Requests::completionMatchesByIdentifierOnly_data()
{
    QTest::addColumn<qulonglong>("completionAccount");
    QTest::addColumn<int>("idOffset");
    QTest::addColumn<bool>("matches");

    QTest::newRow("own account, own id") << accountNumber << 0 << true;
    QTest::newRow("other account, own id") << accountNumber + 1 << 0 << true;
    QTest::newRow("own account, other id") << accountNumber << 1 << false;
}

void tst_Requests::completionMatchesByIdentifierOnly()
{
    QFETCH(qulonglong, completionAccount);
    QFETCH(int, idOffset);
    QFETCH(bool, matches);

    AsDaemonOperationRequest *request = folderListRequest();
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QPointer<AsDaemonRequest> alive(request);
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));

    const int id = executeAndAnswer(request);
    QVERIFY(id > 0);
    QVERIFY(daemon.emitRequestCompleted(200, completionAccount, id + idOffset));
    // Once the proxy relayed the signal, every request has heard it too.
    QTRY_COMPARE(relayed.count(), 1);

    if (matches) {
        QTRY_COMPARE(reports.count(), 1);
        QCOMPARE(reports.first().at(0).toInt(), 200);
        QCOMPARE(reportedRequest(reports.first()), request);
        QCOMPARE(reports.first().at(2).toBool(), false);
        QTRY_VERIFY(alive.isNull());
    } else {
        QCOMPARE(reports.count(), 0);
        QVERIFY(!alive.isNull());
    }
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_Requests::completionBeforeExecutionMatchesNothing()
{
    // -2 is the plugin's own mark of a request not run yet; the daemon never hands it out, and
    // a completion that carries it (or any negative identifier) is nobody's.
    AsDaemonOperationRequest *request = folderListRequest();
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));

    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, 1));
    QVERIFY(daemon.emitRequestCompleted(500, accountNumber, -2));
    QVERIFY(daemon.emitRequestCompleted(500, accountNumber, -1));
    QTRY_COMPARE(relayed.count(), 3);
    QCOMPARE(reports.count(), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Requests::secondCompletionBeforeTheDeletionIsIgnored_data()
{
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<int>("secondCode");

    QTest::newRow("the same completion twice") << 200 << 200;
    QTest::newRow("a failure after the success") << 200 << 401;
    QTest::newRow("a success after the failure") << 500 << 200;
}

void tst_Requests::secondCompletionBeforeTheDeletionIsIgnored()
{
    QFETCH(int, firstCode);
    QFETCH(int, secondCode);

    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *request = folderListRequest();
    QPointer<AsDaemonRequest> alive(request);
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    const int id = addAndAnswer(scheduler, request);
    QVERIFY(id > 0);

    // Both signals are in this process before the event loop runs again: the second one is
    // handed out after the request has reported and before the deletion its report scheduled.
    QVERIFY(daemon.emitRequestCompleted(firstCode, accountNumber, id));
    QVERIFY(daemon.emitRequestCompleted(secondCode, accountNumber, id));
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toInt(), firstCode);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), firstCode == 200);
    QCOMPARE(log->countMessaging({QStringLiteral("request completed signal received code")}), 1);
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_Requests::zeroIsAValidIdentifier()
{
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(0)));
    AsDaemonOperationRequest *request = folderListRequest();
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));

    QCOMPARE(executeAndAnswer(request), 0);
    QCOMPARE(reports.count(), 0);
    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, 0));
    QTRY_COMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toInt(), 200);
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_Requests::failedCallReportsAfterItsAnswer_data()
{
    QTest::addColumn<bool>("dbusError");
    // The daemon's answer, when it is not a D-Bus error.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("logged");

    QTest::newRow("refused with -1") << false << -1 << false;
    // No completion can ever name it: they are routed by identifier, and negative ones are
    // nobody's. Taken, it would hold the action open until the liveness check.
    QTest::newRow("another negative answer") << false << -5 << false;
    QTest::newRow("D-Bus error") << true << 0 << true;
}

void tst_Requests::failedCallReportsAfterItsAnswer()
{
    QFETCH(bool, dbusError);
    QFETCH(int, answer);
    QFETCH(bool, logged);

    const QString errorName = QStringLiteral("com.velorin.asdbus.Error.Refused");
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"),
                               dbusError ? ScriptedReply::dbusError(errorName) : ScriptedReply::id(answer)));
    AsDaemonOperationRequest *request = folderListRequest();
    QPointer<AsDaemonRequest> alive(request);
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QSignalSpy completed(service->scheduler(), SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    // The answer comes through the event loop; the report and the action's end follow it.
    QCOMPARE(service->scheduler()->addRequest(request), 0);
    QCOMPARE(reports.count(), 0);
    QTRY_COMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toInt(), -1);
    QCOMPARE(reports.first().at(2).toBool(), false);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QVERIFY(!service->isWorking());
    QCOMPARE(log->countMessaging({QStringLiteral("Request has returned an error"), errorName}), logged ? 1 : 0);

    QTRY_VERIFY(alive.isNull());
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_Requests::cancellationAbortsAtTheDaemon()
{
    AsDaemonOperationRequest *request = folderListRequest();
    QPointer<AsDaemonRequest> alive(request);
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));

    // Never executed: nothing of it reached the daemon, so nothing is aborted there.
    request->onCancelled(QMailServiceAction::Status::ErrCancel);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toInt(), 1030);
    QCOMPARE(reports.first().at(2).toBool(), true);

    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, -2));
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(reports.count(), 1);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Requests::deletionBeforeTheAnswerStillAborts_data()
{
    QTest::addColumn<bool>("inEventLoop");
    // As the message server deletes the services of an account removed or changed: the
    // deletion does not wait for the daemon's answer.
    QTest::newRow("account removed") << true;
    // After the server's event loop has ended, no later answer would be heard: the deletion
    // waits for it, within the call limit.
    QTest::newRow("server stopping") << false;
}

void tst_Requests::deletionBeforeTheAnswerStillAborts()
{
    // Cancelled while its call is out, then deleted with its service: what the daemon takes
    // it still drops.
    QFETCH(bool, inEventLoop);
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(41).replyDelay(500)));
    AsDaemonOperationRequest *request = folderListRequest();
    QCOMPARE(service->scheduler()->addRequest(request), 0);
    request->onCancelled(QMailServiceAction::Status::ErrCancel);

    const QString abort = QStringLiteral("abortRequest(41, 1030)");
    // Whether the daemon had the abort as soon as the deletion returned.
    bool abortedAtOnce = false;
    const auto remove = [this, &abortedAtOnce, &abort] {
        service.reset();
        abortedAtOnce = daemon.roundTrip() && daemon.calls().contains(abort);
    };
    if (inEventLoop) {
        QEventLoop loop;
        QTimer::singleShot(0, this, [&remove, &loop] {
            remove();
            loop.quit();
        });
        loop.exec();
    } else {
        remove();
    }
    QCOMPARE(abortedAtOnce, !inEventLoop);
    QTRY_VERIFY(daemon.calls().contains(abort));
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), abort}));
}

void tst_Requests::cancellationOfRunningRequests()
{
    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *first = folderListRequest();
    AsDaemonOperationRequest *second = folderRequest(QStringLiteral("12"));
    const int firstId = addAndAnswer(scheduler, first);
    const int secondId = addAndAnswer(scheduler, second);
    QVERIFY(firstId > 0 && secondId > 0 && firstId != secondId);

    QSignalSpy firstReports(first, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QStringLiteral("user")));
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().errorCode, QMailServiceAction::Status::ErrCancel);
    QVERIFY(!service->isWorking());
    QVERIFY(!service->progressTicker()->isTimerRunning());

    // A late completion of a cancelled request is no second report and ends nothing.
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));
    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, firstId));
    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, secondId));
    QTRY_COMPARE(relayed.count(), 2);
    QCOMPARE(firstReports.count(), 1);
    QCOMPARE(completed.count(), 0);

    QStringList expected{folderSyncCall(), QStringLiteral("syncSpecificFolders(%1, [\"12\"], 0, 0)").arg(accountNumber)};
    QStringList aborts{QStringLiteral("abortRequest(%1, 1030)").arg(firstId),
                       QStringLiteral("abortRequest(%1, 1030)").arg(secondId)};
    // The two requests hear the cancellation in no fixed order.
    QStringList calls = daemon.calls();
    QCOMPARE(calls.size(), 4);
    QCOMPARE(calls.mid(0, 2), expected);
    QStringList actualAborts = calls.mid(2);
    actualAborts.sort();
    aborts.sort();
    QCOMPARE(actualAborts, aborts);
}

void tst_Requests::firstFailureDecidesTheOutcome_data()
{
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<int>("lastCode");
    QTest::addColumn<bool>("success");
    QTest::addColumn<int>("reportedError"); // -1: no status report, the activity says success

    QTest::newRow("both succeed") << 200 << 200 << true << -1;
    // QMF's codes by name: its generations number them differently.
    QTest::newRow("last fails with 401 after a success") << 200 << 401 << false << int(QMailServiceAction::Status::ErrLoginFailed);
    // A failed request fails the action with its own code, whatever comes after it.
    QTest::newRow("500 then 200 fails with the 500") << 500 << 200 << false << int(QMailServiceAction::Status::ErrInternalServer);
    QTest::newRow("401 then 500 fails with the 401") << 401 << 500 << false << int(QMailServiceAction::Status::ErrLoginFailed);
    // The scheduler and the waiting state judge success alike: one outcome for each code.
    QTest::newRow("4001 succeeds") << 200 << 4001 << true << -1;
    QTest::newRow("-1000 fails") << 200 << -1000 << false << int(QMailServiceAction::Status::ErrConfiguration);
}

void tst_Requests::firstFailureDecidesTheOutcome()
{
    QFETCH(int, firstCode);
    QFETCH(int, lastCode);
    QFETCH(bool, success);
    QFETCH(int, reportedError);

    RequestScheduler *scheduler = service->scheduler();
    const int firstId = addAndAnswer(scheduler, folderListRequest());
    const int secondId = addAndAnswer(scheduler, folderRequest(QStringLiteral("3")));
    QVERIFY(service->isWorking());

    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy activity(service.get(), SIGNAL(activityChanged(QMailServiceAction::Activity)));

    QVERIFY(daemon.completeRequest(firstId, firstCode));
    QTRY_VERIFY(log->hasMessaging(QStringLiteral("request completed signal received code")));
    QCOMPARE(completed.count(), 0);
    QVERIFY(service->isWorking());

    QVERIFY(daemon.completeRequest(secondId, lastCode));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), success);
    QVERIFY(!service->isWorking());
    QVERIFY(!service->progressTicker()->isTimerRunning());
    if (reportedError < 0) {
        QCOMPARE(status.count(), 0);
        QCOMPARE(activity.count(), 1);
        QCOMPARE(activity.first().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Successful);
    } else {
        QCOMPARE(activity.count(), 0);
        QCOMPARE(status.count(), 1);
        QCOMPARE(int(status.first().at(0).value<QMailServiceAction::Status>().errorCode), reportedError);
    }
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), QStringLiteral("syncSpecificFolders(%1, [\"3\"], 0, 0)").arg(accountNumber)}));
}

void tst_Requests::heldSecondQueueRequestIsNotTakenForEnded()
{
    RequestScheduler *scheduler = service->scheduler();
    const int firstId = addAndAnswer(scheduler, folderListRequest());
    // Unattended requests whose answers are late hold every place among the calls out.
    for (int i = 0; i < RequestScheduler::MaxCallsOut; ++i) {
        QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::fresh().replyDelay(LateAnswerMs)));
        scheduler->addUnattendedRequest(folderRequest(QString::number(100 + i)));
    }
    AsDaemonOperationRequest *later = folderRequest(QStringLiteral("4"));
    scheduler->addSecondQueueRequest(later);
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.completeRequest(firstId, 200));
    QVERIFY(daemon.waitForCalls(1 + RequestScheduler::MaxCallsOut));
    // The first queue's end has started the second, whose request is held back.
    QTRY_VERIFY(log->hasMessaging(QStringLiteral("start request in second queue")));
    QCOMPARE(daemon.calls().size(), 1 + RequestScheduler::MaxCallsOut);

    // The second queue's request waits for a place: it has no identifier, and it lives.
    bool answered = false;
    bool busy = false;
    QVERIFY(scheduler->checkRequests(service->daemonInterface(), this, [&](bool stillBusy) {
        answered = true;
        busy = stillBusy;
    }));
    QTRY_VERIFY(answered);
    QVERIFY(busy);
    QCOMPARE(completed.count(), 0);
    QVERIFY(!daemon.calls().contains(aliveCall(-2)));

    // Once answers free places, it runs.
    QTRY_VERIFY_WITH_TIMEOUT(later->requestIdentifier() > 0, 3 * LateAnswerMs);
    QVERIFY(daemon.completeRequest(later->requestIdentifier(), 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
}

void tst_Requests::cancelAbortsOnlyWhatReachedTheDaemon()
{
    RequestScheduler *scheduler = service->scheduler();
    // More than may be out at once, their answers late: the rest are held back when the cancel
    // comes.
    const int count = RequestScheduler::MaxCallsOut + 20;
    for (int i = 0; i < RequestScheduler::MaxCallsOut; ++i)
        QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::fresh().replyDelay(LateAnswerMs)));
    for (int i = 0; i < count; ++i)
        scheduler->addRequest(folderRequest(QString::number(100 + i)));
    QVERIFY(daemon.waitForCalls(RequestScheduler::MaxCallsOut));
    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QString()));

    // Each request the daemon took is aborted once its answer is in; the held ones ask nothing.
    QVERIFY(daemon.waitForCalls(2 * RequestScheduler::MaxCallsOut, 3 * LateAnswerMs));
    QVERIFY(daemon.roundTrip());
    const QStringList calls = daemon.calls();
    QCOMPARE(calls.size(), 2 * RequestScheduler::MaxCallsOut);
    QCOMPARE(calls.filter(QStringLiteral("abortRequest(")).size(), RequestScheduler::MaxCallsOut);
    QVERIFY(calls.filter(QStringLiteral("abortRequest(-2")).isEmpty());
}

void tst_Requests::secondQueueWaitsForTheFirst()
{
    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *later = folderRequest(QStringLiteral("4"));
    scheduler->addSecondQueueRequest(later);
    QVERIFY(!service->isWorking());
    const int firstId = addAndAnswer(scheduler, folderListRequest());
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});

    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QSignalSpy laterReports(later, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QVERIFY(daemon.completeRequest(firstId, 200));
    // The first queue's last report starts the second queue instead of ending the action.
    QTRY_COMPARE(daemon.calls().size(), 2);
    QCOMPARE(daemon.calls().last(), QStringLiteral("syncSpecificFolders(%1, [\"4\"], 0, 0)").arg(accountNumber));
    QCOMPARE(completed.count(), 0);
    QVERIFY(service->isWorking());

    QTRY_VERIFY(later->requestIdentifier() > 0);
    QVERIFY(daemon.completeRequest(later->requestIdentifier(), 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QCOMPARE(laterReports.count(), 1);
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), QStringLiteral("syncSpecificFolders(%1, [\"4\"], 0, 0)").arg(accountNumber)}));
}

void tst_Requests::secondQueueRunsInArrivalOrder()
{
    // Enough requests that any order but the arrival order shows; each runs only once the one
    // before it has reported.
    RequestScheduler *scheduler = service->scheduler();
    const QStringList folders{QStringLiteral("31"), QStringLiteral("12"), QStringLiteral("55"),
                              QStringLiteral("4"),  QStringLiteral("70"), QStringLiteral("18")};
    QStringList expected{folderSyncCall()};
    for (const QString &folder : folders) {
        scheduler->addSecondQueueRequest(folderRequest(folder));
        expected.append(QStringLiteral("syncSpecificFolders(%1, [\"%2\"], 0, 0)").arg(accountNumber).arg(folder));
    }
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    const int firstId = addAndAnswer(scheduler, folderListRequest());

    // The daemon numbers its requests 1, 2, 3, ... in the order it is called.
    for (int id = firstId; id < firstId + folders.size(); ++id) {
        QVERIFY(daemon.completeRequest(id, 200));
        QTRY_COMPARE(daemon.calls().size(), id - firstId + 2);
    }
    QVERIFY(daemon.completeRequest(firstId + folders.size(), 200));
    QTRY_COMPARE(completed.count(), 1);
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_Requests::failingSecondQueueRequestCompletesTheAction()
{
    RequestScheduler *scheduler = service->scheduler();
    QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::refuse()));
    scheduler->addSecondQueueRequest(folderRequest(QStringLiteral("4")));
    const int firstId = addAndAnswer(scheduler, folderListRequest());

    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.completeRequest(firstId, 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QVERIFY(log->hasMessaging(QStringLiteral("Second Queue Request execute returned -1")));
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), QStringLiteral("syncSpecificFolders(%1, [\"4\"], 0, 0)").arg(accountNumber)}));
}

void tst_Requests::cancelledReportEmptiesBothQueues()
{
    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *waiting = folderRequest(QStringLiteral("5"));
    AsDaemonOperationRequest *cancelled = folderListRequest();
    AsDaemonOperationRequest *other = folderRequest(QStringLiteral("6"));
    scheduler->addSecondQueueRequest(waiting);
    addAndAnswer(scheduler, cancelled);
    const int otherId = addAndAnswer(scheduler, other);

    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    scheduler->onRequestCompleted(1030, cancelled, true);
    QCOMPARE(completed.count(), 0);

    // Both queues are empty now, so the other request's report completes the action at once
    // and nothing of the second queue runs.
    QVERIFY(daemon.completeRequest(otherId, 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), QStringLiteral("syncSpecificFolders(%1, [\"6\"], 0, 0)").arg(accountNumber)}));
}

void tst_Requests::duplicateRegistrationIsRefused()
{
    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *request = folderListRequest();
    QVERIFY(addAndAnswer(scheduler, request) > 0);
    QCOMPARE(addAndAnswer(scheduler, request), -1);
    QCOMPARE(log->countMessaging({QStringLiteral("Something wrong. Request"),
                                  QStringLiteral("has already been added into requests queue!")}), 1);

    AsDaemonOperationRequest *later = folderRequest(QStringLiteral("8"));
    scheduler->addSecondQueueRequest(later);
    scheduler->addSecondQueueRequest(later);
    QCOMPARE(log->countMessaging({QStringLiteral("has already been added into second requests queue!")}), 1);

    // Executed once only.
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_Requests::checkRequestsOnLiveRequest()
{
    RequestScheduler *scheduler = service->scheduler();
    const int id = addAndAnswer(scheduler, folderListRequest());
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));

    QVERIFY(checkAndAnswer(scheduler, service->daemonInterface()));
    QCOMPARE(completed.count(), 0);
    QVERIFY(service->isWorking());
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), aliveCall(id)}));
}

void tst_Requests::checkRequestsOnDeadRequest()
{
    // The daemon finished the request, but its completion never reached us.
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(41)));
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::id(0)));
    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *request = folderListRequest();
    QCOMPARE(addAndAnswer(scheduler, request), 41);
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QSignalSpy reports(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));

    QVERIFY(!checkAndAnswer(scheduler, service->daemonInterface()));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QVERIFY(!service->isWorking());
    // Completed on the request's behalf: it made no report of its own.
    QCOMPARE(reports.count(), 0);
    ZEL_COMPARE_CALLS(daemon, (QStringList{folderSyncCall(), aliveCall(41)}));
}

void tst_Requests::checkRequestsWithDaemonGone()
{
    RequestScheduler *scheduler = service->scheduler();
    addAndAnswer(scheduler, folderListRequest());
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    daemon.kill();
    // An unreachable daemon will never report: the action fails instead of passing as done.
    QVERIFY(!checkAndAnswer(scheduler, service->daemonInterface()));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.first().at(0).value<QMailServiceAction::Status>().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QVERIFY(daemon.start());
}

void tst_Requests::checkRequestsWithoutProxy()
{
    RequestScheduler *scheduler = service->scheduler();
    addAndAnswer(scheduler, folderListRequest());
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));

    QVERIFY(!checkAndAnswer(scheduler, nullptr));
    QCOMPARE(completed.count(), 0);
    QVERIFY(service->isWorking());
    ZEL_COMPARE_CALLS(daemon, QStringList{folderSyncCall()});
}

void tst_Requests::checkRequestsAsksForWaitingSecondQueueRequest()
{
    // Nothing runs: the waiting request is asked about under its initial identifier and,
    // being unknown to the daemon, completed without ever running.
    RequestScheduler *scheduler = service->scheduler();
    scheduler->addSecondQueueRequest(folderRequest(QStringLiteral("9")));
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));

    QVERIFY(!checkAndAnswer(scheduler, service->daemonInterface()));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, QStringList{aliveCall(-2)});
}

void tst_Requests::destroyedRequestLeavesTheQueues()
{
    RequestScheduler *scheduler = service->scheduler();
    AsDaemonOperationRequest *gone = folderListRequest();
    addAndAnswer(scheduler, gone);
    const int keptId = addAndAnswer(scheduler, folderRequest(QStringLiteral("10")));
    scheduler->addSecondQueueRequest(folderRequest(QStringLiteral("11")));
    AsDaemonOperationRequest *goneLater = folderRequest(QStringLiteral("12"));
    scheduler->addSecondQueueRequest(goneLater);
    delete gone;
    delete goneLater;

    // The deleted request no longer holds the first queue: the kept one's report is the
    // first queue's last, and the liveness check never asks about a deleted request.
    QSignalSpy completed(scheduler, SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.completeRequest(keptId, 200));
    QTRY_COMPARE(daemon.calls().size(), 3);
    QCOMPARE(daemon.calls().last(), QStringLiteral("syncSpecificFolders(%1, [\"11\"], 0, 0)").arg(accountNumber));
    QVERIFY(checkAndAnswer(scheduler, service->daemonInterface()));
    QCOMPARE(completed.count(), 0);
    QCOMPARE(daemon.calls().size(), 4);
    QVERIFY(daemon.calls().last().startsWith(QLatin1String("isRequestAlive(")));
}

QTEST_GUILESS_MAIN(tst_Requests)
#include "tst_requests.moc"
