#include "daemoncall.h"
#include "pendinganswers.h"
#include "asdaemonoperationrequest.h"
#include "daemonfixture.h"
#include "serviceaccount.h"
#include "requestscheduler.h"
#include "zelservice.h"

#include <asdbusinterface.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;

} // namespace

// How the daemon's completions reach the requests of a service: each request hears the
// completions under its own identifier and nothing else, the scheduler hears a report before
// anyone else, and a request that has ended hears nothing more.
class tst_Routing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void eachCompletionReachesItsOwnRequest();
    void everyHolderOfAnIdentifierHearsIt();
    void schedulerHearsTheReportFirst();

private:
    AsDaemonOperationRequest *folderRequest(int index);
    // Once the proxy has relayed this many completions, every request has heard them too.
    bool waitForRelayed(QSignalSpy &relayed, int count) { return QTest::qWaitFor([&] { return relayed.count() >= count; }); }

    DaemonFixture daemon;
    std::unique_ptr<ZelService> service;
};

void tst_Routing::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    accountNumber = account.toULongLong();
}

void tst_Routing::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::ManualCompletion));
    service.reset(new ZelService(QMailAccountId(accountNumber)));
}

void tst_Routing::cleanup()
{
    service.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Routing::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

AsDaemonOperationRequest *tst_Routing::folderRequest(int index)
{
    Activesync::AsDBusInterface *proxy = service->daemonInterface();
    const QStringList folders{QString::number(index)};
    return new AsDaemonOperationRequest(
        *service, QMailAccountId(accountNumber),
        [proxy, folders] { return DaemonCall::syncSpecificFolders(proxy, accountNumber, folders, 0, 0); },
        &service->source());
}

void tst_Routing::eachCompletionReachesItsOwnRequest()
{
    constexpr int count = 40;
    std::vector<QPointer<AsDaemonOperationRequest>> requests;
    std::vector<std::unique_ptr<QSignalSpy>> reports;
    for (int i = 0; i < count; ++i) {
        AsDaemonOperationRequest *request = folderRequest(i);
        requests.emplace_back(request);
        reports.emplace_back(new QSignalSpy(request, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool))));
        QCOMPARE(addAndAnswer(service->scheduler(), request), i + 1);
    }
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));
    QSignalSpy completed(service->scheduler(), SIGNAL(actionCompleted(bool)));

    // An identifier that nobody holds changes nothing.
    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, count + 5));
    // From the last to the first, each with a code of its own; the first one's twice.
    for (int i = count - 1; i >= 0; --i)
        QVERIFY(daemon.emitRequestCompleted(4001 + i % 5, accountNumber, i + 1));
    QVERIFY(daemon.emitRequestCompleted(500, accountNumber, 1));
    QVERIFY(waitForRelayed(relayed, count + 2));

    for (int i = 0; i < count; ++i) {
        QCOMPARE(reports[i]->count(), 1);
        QCOMPARE(reports[i]->first().at(0).toInt(), 4001 + i % 5);
    }
    // The action ends once, with the last report.
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    for (int i = 0; i < count; ++i)
        QTRY_VERIFY(requests[i].isNull());
    QCOMPARE(daemon.calls().size(), count);
}

void tst_Routing::everyHolderOfAnIdentifierHearsIt()
{
    // Identifiers are the daemon's; where it hands one out twice, both requests take it.
    QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::id(7)));
    QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::id(7)));
    AsDaemonOperationRequest *first = folderRequest(1);
    AsDaemonOperationRequest *second = folderRequest(2);
    AsDaemonOperationRequest *waiting = folderRequest(3);
    QSignalSpy firstReports(first, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QSignalSpy secondReports(second, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QSignalSpy waitingReports(waiting, SIGNAL(requestCompleted(int,AsDaemonRequest*,bool)));
    QCOMPARE(executeAndAnswer(first), 7);
    QCOMPARE(executeAndAnswer(second), 7);

    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));
    QVERIFY(daemon.emitRequestCompleted(200, accountNumber, 7));
    QVERIFY(waitForRelayed(relayed, 1));
    QCOMPARE(firstReports.count(), 1);
    QCOMPARE(secondReports.count(), 1);
    QCOMPARE(waitingReports.count(), 0);

    // Not executed yet: under -2, which the daemon never names, so nothing reaches it.
    QVERIFY(daemon.emitRequestCompleted(401, accountNumber, -2));
    QVERIFY(waitForRelayed(relayed, 2));
    QCOMPARE(waitingReports.count(), 0);
}

void tst_Routing::schedulerHearsTheReportFirst()
{
    AsDaemonOperationRequest *request = folderRequest(1);
    bool waitingWhenHeard = true;
    connect(request, &AsDaemonRequest::requestCompleted, this,
            [this, &waitingWhenHeard] { waitingWhenHeard = service->isWorking(); });
    QCOMPARE(addAndAnswer(service->scheduler(), request), 1);
    QVERIFY(service->isWorking());

    QSignalSpy completed(service->scheduler(), SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(!waitingWhenHeard);
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("syncSpecificFolders(%1, [\"1\"], 0, 0)").arg(accountNumber)});
}

QTEST_GUILESS_MAIN(tst_Routing)
#include "tst_routing.moc"
