// The stand-in daemon itself: request life (alive, aborted, delayed), synchronisation state and
// broadcasts, the progress streams it writes to notifier paths, the form of its call log, reset,
// and how it starts and ends as a process.

#include <asdbusinterface.h>
#include <asdbusnames.h>
#include <connectwarningguard.h>
#include <daemoneventrecorder.h>
#include <daemonfixture.h>
#include <notifierpath.h>
#include <syncinfo.h>
#include <syncinfosegment.h>

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusConnectionInterface>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <cstring>
#include <functional>
#include <initializer_list>

using Activesync::AsDBusInterface;

namespace {
// The expected call log lines spell this value out, as in "sync(5)", so a change here must be made
// in those texts too.
constexpr qulonglong Account = 5;
// An upper bound in milliseconds, not a pause: the waits return as soon as their event comes, so
// its size costs time only when something fails.
constexpr int ProcessTimeoutMs = 20000;

using ProxyCall = std::function<QDBusReply<int>(AsDBusInterface &)>;

// Gives the text under which the recorder lists a completion, in the order code, account, request:
// completion(200, 5, 1) is "requestCompleted(200, 5, 1)".
QString completion(int code, qulonglong account, int request)
{
    return QStringLiteral("requestCompleted(%1, %2, %3)").arg(code).arg(account).arg(request);
}

// The signal name goes into the text as it is, so it must match the recorder's spelling:
// synced("syncStarted", 8) gives "syncStarted(8)".
QString synced(const char *broadcast, qulonglong account)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(broadcast)).arg(account);
}

// 32-bit percentages in host byte order, as the progress listener reads them.
QByteArray percentages(std::initializer_list<qint32> values)
{
    QByteArray bytes;
    for (qint32 value : values) {
        // Copying the memory of the value keeps the host's byte order without any conversion. Each
        // value adds exactly four bytes, so percentages({7, 30, -1}) is 12 bytes long.
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        bytes.append(raw, sizeof value);
    }
    return bytes;
}

// The node starts zeroed and the result of fill() is dropped, so a state of 0 from here does not
// tell an idle account from one without an entry. Where that difference matters, use
// hasSyncInfo().
SyncInfoNode syncInfo(qulonglong account)
{
    SyncInfoNode node{};
    SyncInfoShmReader::instance()->fill(node, account);
    return node;
}

// Only the result of fill() counts here; the contents of the node are thrown away.
bool hasSyncInfo(qulonglong account)
{
    SyncInfoNode node{};
    return SyncInfoShmReader::instance()->fill(node, account);
}

// With the variable unset the path becomes "/asdaemon-standin", and the tests that start the
// program themselves fail at their first wait.
QString daemonProgram()
{
    return qEnvironmentVariable("ZELMAIL_BIN_DIR") + QLatin1String("/asdaemon-standin");
}
}

// Lets QTest::addColumn() and QFETCH carry the calls in a QVariant. The macro must stand at global
// scope, hence outside the unnamed namespace that holds the alias.
Q_DECLARE_METATYPE(ProxyCall)

class TestAsDaemon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void requestIsAliveUntilCompleted();
    void abortDropsRequestWithoutCompletion();
    void delayedReplyKeepsDaemonServing();
    void completionBeforeAnswer_data();
    void completionBeforeAnswer();
    void syncBroadcastsAroundItsCompletion();
    void syncPublishesStateAndProgress();
    void endingSynchronisation_data();
    void endingSynchronisation();
    void ownSynchronisations();
    void downloadStreamsPercentages();
    void controlWritesRawBytes();
    void callLogForm_data();
    void callLogForm();
    void callsSinceGivesTheLaterCalls_data();
    void callsSinceGivesTheLaterCalls();
    void callsSinceRefusesANegativeCount();
    void resetRestoresStartState();
    void refusesToStartWhenNameOwned();
    void fixtureRefusesStaleOwner();
    void successorTakesNameWithoutGap();
    void exitsCleanly_data();
    void exitsCleanly();
    void syncInfoAfterKilledPredecessor();
    void exitsWhenBusGoesAway();

private:
    // One daemon process serves the whole run. A test may stop or kill it and leave it so, because
    // init() starts it again.
    DaemonFixture m_daemon;
};

void TestAsDaemon::initTestCase()
{
    installConnectWarningGuard();
    Activesync::registerTypes();
    QVERIFY(m_daemon.start());
}

// Every test begins with an empty call log and with identifiers counting from 1, which is why the
// tests can compare the first answer with a literal 1. The start covers the case that the test
// before left no daemon running.
void TestAsDaemon::init()
{
    if (!m_daemon.isRunning())
        QVERIFY(m_daemon.start());
    QVERIFY(m_daemon.reset());
}

// ownSynchronisations() is the test that leaves a daemon with arguments behind. After the stop
// here, the next init() finds none running and starts one without arguments.
void TestAsDaemon::cleanup()
{
    m_daemon.dumpOutputIfFailed();
    // A daemon started with special arguments does not serve the next test.
    if (!m_daemon.startArguments().isEmpty())
        QVERIFY(m_daemon.stop());
}

void TestAsDaemon::cleanupTestCase()
{
    QVERIFY(m_daemon.stop());
}

// Automatic completion is off, so request 1 lives until the control completes it. Identifier 2 was
// never handed out and counts as not alive, just like a completed one. The final comparison also
// shows that the control's own calls leave no line in the log.
void TestAsDaemon::requestIsAliveUntilCompleted()
{
    QVERIFY(m_daemon.setAutoCompletion(false));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));

    QCOMPARE(proxy.sendMail(Account, 9, QDBus::Block).value(), 1);
    QVERIFY(proxy.isRequestAlive(1, QDBus::Block).value() != 0);
    QCOMPARE(proxy.isRequestAlive(2, QDBus::Block).value(), 0);
    QVERIFY(m_daemon.completeRequest(1, 200));
    QTRY_COMPARE(recorder.events(), QStringList{completion(200, Account, 1)});
    QCOMPARE(proxy.isRequestAlive(1, QDBus::Block).value(), 0);

    // The expected warning has to be announced before the call that causes it. Completing request
    // 1 a second time fails because the daemon forgot it with the first completion.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("completeRequest failed.*no request 1")));
    QVERIFY(!m_daemon.completeRequest(1, 200));
    ZEL_COMPARE_CALLS(m_daemon,
                      QStringList({"sendMail(5, 9)", "isRequestAlive(1)", "isRequestAlive(2)", "isRequestAlive(1)"}));
}

void TestAsDaemon::abortDropsRequestWithoutCompletion()
{
    // The delay leaves time for the abort to arrive before request 1 would complete by itself.
    QVERIFY(m_daemon.setAutoCompletion(true, 200));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));

    QCOMPARE(proxy.sendMail(Account, 9, QDBus::Block).value(), 1);
    QCOMPARE(proxy.abortRequest(1, 1030, QDBus::Block).value(), 0);
    QCOMPARE(proxy.isRequestAlive(1, QDBus::Block).value(), 0);
    // The aborted request would have completed before this one.
    QCOMPARE(proxy.sendMail(6, 10, QDBus::Block).value(), 2);
    // The whole list is compared, so a completion of request 1, due before that of request 2,
    // would make this fail instead of being overlooked.
    QTRY_COMPARE(recorder.events(), QStringList{completion(200, 6, 2)});
    ZEL_COMPARE_CALLS(m_daemon,
                      QStringList({"sendMail(5, 9)", "abortRequest(1, 1030)", "isRequestAlive(1)", "sendMail(6, 10)"}));
}

void TestAsDaemon::delayedReplyKeepsDaemonServing()
{
    QVERIFY(m_daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::fresh().replyDelay(1000)));
    AsDBusInterface proxy(QDBusConnection::sessionBus());

    // The call must be asynchronous: a blocking one would hold this thread until the late answer,
    // and folderSync could not be sent meanwhile. fromValue() keeps the account an unsigned 64-bit
    // integer, so that the message has the argument type the method takes.
    QDBusPendingReply<int> delayed = proxy.asyncCall(QStringLiteral("sync"), QVariant::fromValue(Account));
    // Served while the sync waits for its answer, so it takes the first identifier.
    QCOMPARE(proxy.folderSync(Account, QDBus::Block).value(), 1);
    delayed.waitForFinished();
    QVERIFY2(delayed.isValid(), qPrintable(delayed.error().message()));
    // An identifier is given when the answer is made, not when the call arrives. The sync
    // therefore gets 2, although the log below lists it first, in order of arrival.
    QCOMPARE(delayed.value(), 2);
    ZEL_COMPARE_CALLS(m_daemon, QStringList({"sync(5)", "folderSync(5)"}));
}

void TestAsDaemon::completionBeforeAnswer_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<int>("expectedAnswer");
    QTest::newRow("request answered at once") << "sendMail" << 0 << 1;
    QTest::newRow("request answered late") << "sendMail" << 300 << 1;
    // The request is completed before the check is answered, so the answer is already 0, although
    // request 1 was alive when the call was sent.
    QTest::newRow("liveness check") << "isRequestAlive" << 0 << 0;
}

void TestAsDaemon::completionBeforeAnswer()
{
    QFETCH(QString, operation);
    QFETCH(int, replyDelayMs);
    QFETCH(int, expectedAnswer);
    const bool liveness = operation == QLatin1String("isRequestAlive");
    // With automatic completion off, the scripted completion with code 401 is the only one that
    // can reach the recorder.
    QVERIFY(m_daemon.setAutoCompletion(false));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    // The check needs a request to ask about. It is made before the reply is scripted and gets
    // identifier 1; in the other rows the scripted sendMail itself makes request 1.
    if (liveness)
        QCOMPARE(proxy.sendMail(Account, 9, QDBus::Block).value(), 1);
    QVERIFY(m_daemon.scriptReply(operation, ScriptedReply::fresh().replyDelay(replyDelayMs).completeWith(401).completedFirst()));

    // The argument types decide the D-Bus signature of a call made by name: the request identifier
    // goes as an int, the account and the mail as unsigned 64-bit integers.
    const QDBusPendingReply<int> pending = liveness
        ? proxy.asyncCall(operation, 1)
        : proxy.asyncCall(operation, QVariant::fromValue(Account), QVariant::fromValue(qulonglong(9)));
    QDBusPendingCallWatcher watcher(pending);
    // Holds what the recorder had heard at the moment the answer was handed over. Looking at the
    // recorder only after the wait would also accept a completion that came behind the answer.
    QStringList heardByAnswer;
    QVERIFY(connect(&watcher, &QDBusPendingCallWatcher::finished, this,
                    [&heardByAnswer, &recorder] { heardByAnswer = recorder.events(); }));
    // The spy is connected after the lambda, and slots run in the order of their connection, so
    // the snapshot is filled before the wait can see the signal.
    QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
    QVERIFY(answered.wait(ProcessTimeoutMs));
    QVERIFY2(pending.isValid(), qPrintable(pending.error().message()));
    QCOMPARE(pending.value(), expectedAnswer);
    // Delivered here before the answer that carries (or concerns) its identifier.
    QCOMPARE(heardByAnswer, QStringList{completion(401, Account, 1)});
    QCOMPARE(proxy.isRequestAlive(1, QDBus::Block).value(), 0);
}

// Comparing the complete list fixes the order too: the syncCompleted broadcast comes before the
// completion of the request, and neither comes twice.
void TestAsDaemon::syncBroadcastsAroundItsCompletion()
{
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    QVERIFY(recorder.watchBroadcasts());

    QCOMPARE(proxy.sync(Account, QDBus::Block).value(), 1);
    QTRY_COMPARE(recorder.events(), QStringList({synced("syncStarted", Account), synced("syncCompleted", Account),
                                                 completion(200, Account, 1)}));
    // Read only after the completion was heard. By then the entry must be back to state 0, and its
    // progress must not be left at the last step.
    const SyncInfoNode after = syncInfo(Account);
    QCOMPARE(after.syncState, 0);
    QCOMPARE(after.syncProgress, 0);
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"sync(5)"});
}

void TestAsDaemon::syncPublishesStateAndProgress()
{
    // Without automatic completion the progress still moves, paced by the delay, and stops
    // short of the reader's total of 1000.
    QVERIFY(m_daemon.setAutoCompletion(false, 100));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    QVERIFY(recorder.watchBroadcasts());

    QCOMPARE(proxy.sync(Account, QDBus::Block).value(), 1);
    // Read directly after the answer, without a retry: the running state must be published by the
    // time the caller learns the identifier.
    QCOMPARE(syncInfo(Account).syncState, 2);
    QTRY_COMPARE(syncInfo(Account).syncProgress, 750);
    // Reaching the last step does not end the synchronisation. It stays in state 2 until
    // completeRequest() below, and the account that was not synchronised stays at 0.
    QCOMPARE(syncInfo(Account).syncState, 2);
    QCOMPARE(syncInfo(6).syncState, 0);

    QVERIFY(m_daemon.completeRequest(1, 200));
    QTRY_COMPARE(recorder.events(), QStringList({synced("syncStarted", Account), synced("syncCompleted", Account),
                                                 completion(200, Account, 1)}));
    QCOMPARE(syncInfo(Account).syncState, 0);
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"sync(5)"});
}

void TestAsDaemon::endingSynchronisation_data()
{
    QTest::addColumn<ProxyCall>("ending");   // null: the control completes the request
    QTest::addColumn<int>("expectedAnswer");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<bool>("stillRunning");
    QTest::addColumn<QString>("expectedCall");

    const QString started = synced("syncStarted", Account);
    const QString ended = synced("syncCompleted", Account);
    // The control's calls are not logged, so this row has no expected call, and its expected
    // answer of 0 is never compared.
    QTest::newRow("completed by the control")
        << ProxyCall() << 0 << QStringList({started, ended, completion(200, Account, 1)}) << false << QString();
    // The answer 1 says that a synchronisation was stopped. The code passed to stopSync, here
    // 1030, comes back in requestCompleted in place of the usual 200.
    QTest::newRow("stopSync completes it with the given code")
        << ProxyCall([](AsDBusInterface &p) { return p.stopSync(Account, 1030, QDBus::Block); }) << 1
        << QStringList({started, ended, completion(1030, Account, 1)}) << false << QStringLiteral("stopSync(5, 1030)");
    QTest::newRow("stopSync of another account stops nothing")
        << ProxyCall([](AsDBusInterface &p) { return p.stopSync(6, 1030, QDBus::Block); }) << 0
        << QStringList{started} << true << QStringLiteral("stopSync(6, 1030)");
    // The broadcast and the completion are separate: an abort still announces syncCompleted for
    // the account, but sends no requestCompleted for request 1.
    QTest::newRow("abortRequest ends it without completion")
        << ProxyCall([](AsDBusInterface &p) { return p.abortRequest(1, 1030, QDBus::Block); }) << 0
        << QStringList({started, ended}) << false << QStringLiteral("abortRequest(1, 1030)");
}

void TestAsDaemon::endingSynchronisation()
{
    QFETCH(ProxyCall, ending);
    QFETCH(int, expectedAnswer);
    QFETCH(QStringList, expectedEvents);
    QFETCH(bool, stillRunning);
    QFETCH(QString, expectedCall);

    QVERIFY(m_daemon.setAutoCompletion(false));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    QVERIFY(recorder.watchBroadcasts());
    QCOMPARE(proxy.sync(Account, QDBus::Block).value(), 1);

    QStringList expectedCalls{QStringLiteral("sync(5)")};
    // An empty std::function converts to false, which selects the row where the control ends the
    // request.
    if (ending) {
        const QDBusReply<int> answer = ending(proxy);
        QVERIFY2(answer.isValid(), qPrintable(answer.error().message()));
        QCOMPARE(answer.value(), expectedAnswer);
        expectedCalls.append(expectedCall);
    } else {
        QVERIFY(m_daemon.completeRequest(1, 200));
    }
    // A broadcast of the control's is the sync point: whatever the ending emitted comes first.
    QVERIFY(m_daemon.emitSyncStarted(99));
    // Without this marker the row that expects only syncStarted would match at once, before a
    // wrongly sent syncCompleted could arrive. Account 99 is used nowhere else, so the marker
    // cannot be confused with a signal of the ending.
    expectedEvents.append(synced("syncStarted", 99));
    QTRY_COMPARE(recorder.events(), expectedEvents);

    // The published state and the liveness of the request must agree: both say running or both say
    // ended.
    QCOMPARE(syncInfo(Account).syncState, stillRunning ? 2 : 0);
    QCOMPARE(proxy.isRequestAlive(1, QDBus::Block).value() != 0, stillRunning);
    expectedCalls.append(QStringLiteral("isRequestAlive(1)"));
    ZEL_COMPARE_CALLS(m_daemon, expectedCalls);
}

// The recorder watches before the daemon is started again, so that the first broadcast of the new
// process is not missed. It must therefore keep hearing across a change of the name's owner.
void TestAsDaemon::ownSynchronisations()
{
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    QVERIFY(recorder.watchBroadcasts());
    QVERIFY(m_daemon.stop());
    QVERIFY(m_daemon.start({QStringLiteral("--auto-sync-interval"), QStringLiteral("100"),
                            QStringLiteral("--auto-sync-account"), QStringLiteral("8")}));

    // The interval goes on producing pairs while the test runs, so only the first two events have
    // a fixed place; a comparison of the whole list would fail by chance.
    QTRY_VERIFY(recorder.events().size() >= 2);
    QCOMPARE(recorder.events().mid(0, 2), QStringList({synced("syncStarted", 8), synced("syncCompleted", 8)}));

    // An account that the daemon has served is synchronised from then on, too.
    QVERIFY(m_daemon.clearCalls());
    // The answer is 1 although account 8 has been synchronised by now: the daemon's own
    // synchronisations use up no identifiers.
    QCOMPARE(proxy.downloadMessage(9, 1, QDBus::Block).value(), 1);
    QTRY_VERIFY(recorder.events().contains(synced("syncStarted", 9))
                && recorder.events().contains(completion(200, 9, 1)));
    // Its own synchronisations are no requests: no completion but that of the download.
    const QStringList events = recorder.events();
    // The events are copied once above, and the filter drops the broadcasts that keep coming, so
    // exactly one completion must remain.
    QCOMPARE(events.filter(QStringLiteral("requestCompleted")), QStringList{completion(200, 9, 1)});
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"downloadMessage(9, 1)"});
}

// The test plays the listener. The server has to listen before the call is made, because the
// daemon connects to this path to write its progress.
void TestAsDaemon::downloadStreamsPercentages()
{
    const QString path = Activesync::attachmentDowloadNotifierPath(QStringLiteral("9"), QStringLiteral("1.2"));
    QVERIFY(!path.isEmpty());
    // A socket file left by a run that crashed would make listen() fail with the address in use.
    QLocalServer::removeServer(path);
    QLocalServer server;
    QVERIFY2(server.listen(path), qPrintable(server.errorString()));
    QSignalSpy connected(&server, &QLocalServer::newConnection);
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));

    QCOMPARE(proxy.downloadAttachment(Account, 9, QStringLiteral("1.2"), QDBus::Block).value(), 1);
    // If the connection is already pending, its signal may have been emitted before the wait
    // begins, and waiting for another one would time out.
    QVERIFY(server.hasPendingConnections() || connected.wait());
    QLocalSocket *socket = server.nextPendingConnection();
    QVERIFY(socket);
    QByteArray received;
    QVERIFY(connect(socket, &QLocalSocket::readyRead, this, [&]() { received += socket->readAll(); }));
    // Bytes that arrived before the connect above have already had their readyRead, so they are
    // fetched by hand.
    received += socket->readAll();

    QTRY_COMPARE(socket->state(), QLocalSocket::UnconnectedState);
    // Takes what was still buffered when the daemon closed the connection. In all there must be
    // five values of four bytes, 20 bytes.
    received += socket->readAll();
    QCOMPARE(received, percentages({0, 25, 50, 75, 100}));
    QTRY_COMPARE(recorder.events(), QStringList{completion(200, Account, 1)});
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"downloadAttachment(5, 9, \"1.2\")"});
}

// The control drives the connections by number. The numbers count from 1 and each connect gives a
// new one, even for a path that is already connected.
void TestAsDaemon::controlWritesRawBytes()
{
    const QString path = Activesync::attachmentDowloadNotifierPath(QStringLiteral("control"), QStringLiteral("raw"));
    QLocalServer::removeServer(path);
    QLocalServer server;
    QVERIFY2(server.listen(path), qPrintable(server.errorString()));

    int first = 0;
    QVERIFY(m_daemon.notifierConnect(path, &first));
    QCOMPARE(first, 1);
    QTRY_VERIFY(server.hasPendingConnections());
    QLocalSocket *firstSocket = server.nextPendingConnection();

    // Half an integer, then its rest together with two more values.
    const QByteArray seven = percentages({7});
    QVERIFY(m_daemon.notifierWrite(first, seven.left(2)));
    // Waiting for exactly two bytes shows that a part of an integer is sent as it is and not held
    // back until the value is complete.
    QTRY_COMPARE(firstSocket->bytesAvailable(), qint64(2));
    QVERIFY(m_daemon.notifierWrite(first, seven.mid(2) + percentages({30, -1})));
    // The two bytes from before are still unread: 2 + 2 + 8 = 12, which is three whole values.
    QTRY_COMPARE(firstSocket->bytesAvailable(), qint64(12));
    QCOMPARE(firstSocket->readAll(), percentages({7, 30, -1}));

    // A second connection to the same path is a connection of its own.
    int second = 0;
    QVERIFY(m_daemon.notifierConnect(path, &second));
    QCOMPARE(second, 2);
    QTRY_VERIFY(server.hasPendingConnections());
    QLocalSocket *secondSocket = server.nextPendingConnection();
    QVERIFY(m_daemon.notifierWrite(second, percentages({90})));
    QTRY_COMPARE(secondSocket->bytesAvailable(), qint64(4));
    QCOMPARE(secondSocket->readAll(), percentages({90}));
    QCOMPARE(firstSocket->bytesAvailable(), qint64(0));

    QVERIFY(m_daemon.notifierClose(first));
    // Closing by number ends only that connection; the second one to the same path stays open.
    QTRY_COMPARE(firstSocket->state(), QLocalSocket::UnconnectedState);
    QCOMPARE(secondSocket->state(), QLocalSocket::ConnectedState);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("notifierWrite failed.*no open connection 1")));
    QVERIFY(!m_daemon.notifierWrite(first, seven));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("notifierConnect failed.*cannot connect")));
    // Nothing listens on the changed path, so the connect fails and reports it, and no connection
    // is made.
    QVERIFY(!m_daemon.notifierConnect(path + QLatin1String("-nobody"), &second));
    ZEL_COMPARE_CALLS(m_daemon, QStringList());
}

void TestAsDaemon::callLogForm_data()
{
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QString>("expectedCall");

    // The text a "b" \c is logged as "a \"b\" \\c"; the expected string below shows this with a
    // second layer of escapes for C++.
    QTest::newRow("texts quoted with quotes and backslashes escaped")
        << ProxyCall([](AsDBusInterface &p) {
               return p.downloadAttachment(Account, 9, QStringLiteral("a \"b\" \\c"), QDBus::Block);
           })
        << QStringLiteral("downloadAttachment(5, 9, \"a \\\"b\\\" \\\\c\")");
    QTest::newRow("empty text list")
        << ProxyCall([](AsDBusInterface &p) { return p.syncSpecificFolders(Account, {}, 1, 0, QDBus::Block); })
        << QStringLiteral("syncSpecificFolders(5, [], 1, 0)");
    QTest::newRow("negative numbers")
        << ProxyCall([](AsDBusInterface &p) { return p.abortRequest(-2, -1000, QDBus::Block); })
        << QStringLiteral("abortRequest(-2, -1000)");
    QTest::newRow("search records: empty against null texts, date-times in UTC")
        << ProxyCall([](AsDBusInterface &p) {
               Activesync::SearchQuery query;
               query.text = QStringLiteral("");
               query.searchType = 7;
               query.folders = QStringList{QStringLiteral("1"), QStringLiteral("22")};
               // The time is given at an offset of 3600 seconds, so the log must show one hour
               // less: 2026-01-01 00:59:59.123 becomes 2025-12-31T23:59:59.123Z. The milliseconds
               // are kept.
               query.receivedAfter = QDateTime(QDate(2026, 1, 1), QTime(0, 59, 59, 123), Qt::OffsetFromUTC, 3600);
               query.conversationId = QStringLiteral("");
               // Only some fields are set. The null, the 0, the 2 and the -1 near the end of the
               // expected text are the values a fresh options object has, so a changed default
               // shows up here.
               Activesync::SearchMailboxOptions options;
               options.rangeStart = 0;
               options.rangeEnd = 99;
               options.storeName = QStringLiteral("Mailbox");
               options.deepTraversal = true;
               options.rebuildResults = false;
               options.mimeSupport = true;
               return p.searchMailbox(Account, query, options, QDBus::Block);
           })
        << QStringLiteral("searchMailbox(5, SearchQuery(\"\", 7, [\"1\", \"22\"], 2025-12-31T23:59:59.123Z, invalid, "
                          "\"\"), SearchMailboxOptions(0, 99, \"Mailbox\", null, true, false, 0, 2, -1, true))");
}

void TestAsDaemon::callLogForm()
{
    QFETCH(ProxyCall, call);
    QFETCH(QString, expectedCall);

    AsDBusInterface proxy(QDBusConnection::sessionBus());
    // Only the validity of the reply is checked, because the rows call different operations; what
    // matters is the single line in the log.
    const QDBusReply<int> reply = call(proxy);
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    ZEL_COMPARE_CALLS(m_daemon, QStringList{expectedCall});
}

// The count is the number of entries the reader already has, so 1 gives the second and third call.
// A count beyond the log is no error and gives an empty list.
void TestAsDaemon::callsSinceGivesTheLaterCalls_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");

    const QStringList all{QStringLiteral("folderSync(5)"), QStringLiteral("sync(6)"), QStringLiteral("isRequestAlive(2)")};
    QTest::newRow("from the start") << 0 << all;
    QTest::newRow("after the first") << 1 << QStringList(all.mid(1));
    QTest::newRow("after the last but one") << 2 << QStringList(all.mid(2));
    QTest::newRow("all read") << 3 << QStringList();
    QTest::newRow("beyond the log") << 10 << QStringList();
}

void TestAsDaemon::callsSinceGivesTheLaterCalls()
{
    QFETCH(int, count);
    QFETCH(QStringList, expected);

    AsDBusInterface proxy(QDBusConnection::sessionBus());
    QCOMPARE(proxy.folderSync(5, QDBus::Block).value(), 1);
    QCOMPARE(proxy.sync(6, QDBus::Block).value(), 2);
    // The answer is not compared: request 2 completes by itself, and whether it has done so yet
    // depends on timing. Only the log entry is needed.
    proxy.isRequestAlive(2, QDBus::Block);
    // Filled beforehand, so the rows that expect nothing show that the list is replaced and not
    // merely left untouched.
    QStringList lines{QStringLiteral("not read")};
    QVERIFY(m_daemon.callsSince(count, &lines));
    QCOMPARE(lines, expected);
    // Reading changes nothing: the whole log is still there.
    QCOMPARE(m_daemon.calls().size(), 3);
}

// Unlike a count beyond the log, which succeeds with an empty list, a negative one makes the call
// itself fail.
void TestAsDaemon::callsSinceRefusesANegativeCount()
{
    QStringList lines;
    QVERIFY(!m_daemon.callsSince(-1, &lines));
}

void TestAsDaemon::resetRestoresStartState()
{
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    // Every setting changed from here to the reset would show afterwards if it survived: no
    // completion, a refused sync, an entry for account 7, or an identifier of 2.
    QVERIFY(m_daemon.setAutoCompletion(false));
    QVERIFY(m_daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::refuse()));
    QVERIFY(m_daemon.setSyncInfo(7, 2, 10));
    QVERIFY(hasSyncInfo(7));
    QCOMPARE(proxy.sendMail(6, 9, QDBus::Block).value(), 1);

    QVERIFY(m_daemon.reset());
    QVERIFY(!hasSyncInfo(7));
    QCOMPARE(m_daemon.calls(), QStringList());
    // Not refused, identifiers from 1 again, completed by itself; the dropped request never is.
    QCOMPARE(proxy.sync(Account, QDBus::Block).value(), 1);
    // The broadcasts are not watched in this test, so the sync leaves only its completion in the
    // list.
    QTRY_COMPARE(recorder.events(), QStringList{completion(200, Account, 1)});
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"sync(5)"});
}

void TestAsDaemon::refusesToStartWhenNameOwned()
{
    QProcess second;
    // The message is looked for in the joined output, so it does not matter which of the two
    // channels carries it.
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(daemonProgram(), QStringList());
    QVERIFY(second.waitForFinished(ProcessTimeoutMs));
    // Checked before the exit code, which QProcess defines only for a normal exit.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    const QByteArray output = second.readAll();
    QVERIFY2(output.contains("already owned"), output.constData());

    // The owner goes on serving.
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    QCOMPARE(proxy.folderSync(Account, QDBus::Block).value(), 1);
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"folderSync(5)"});
}

void TestAsDaemon::fixtureRefusesStaleOwner()
{
    QVERIFY(m_daemon.stop());
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString name = QLatin1String(Activesync::DaemonServiceName);
    QVERIFY(bus.registerService(name));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("owned by another process")));
    // The result is kept and the name given back before anything is verified. A failing QVERIFY
    // returns at once, and a name still owned by this process would keep the daemon from starting
    // in the tests that follow.
    const bool started = m_daemon.start();
    QVERIFY(bus.unregisterService(name));
    QVERIFY(!started);
    QVERIFY(!m_daemon.isRunning());
}

void TestAsDaemon::successorTakesNameWithoutGap()
{
    QVERIFY(m_daemon.setAutoCompletion(false));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    QCOMPARE(proxy.sendMail(Account, 9, QDBus::Block).value(), 1);
    const QString name = QLatin1String(Activesync::DaemonServiceName);
    const QString first = QDBusConnection::sessionBus().interface()->serviceOwner(name).value();

    DaemonFixture successor;
    QVERIFY(successor.startQueued());
    // Reached before it owns the name; the owner still answers the daemon's calls.
    QVERIFY(successor.setAutoCompletion(false));
    // The identifier 2 continues the count of the first daemon, which shows that the waiting
    // successor did not get the call.
    QCOMPARE(proxy.folderSync(Account, QDBus::Block).value(), 2);

    // Set up before the kill, or the change of owner could pass unseen.
    QDBusServiceWatcher watcher(name, QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForOwnerChange);
    QSignalSpy changes(&watcher, &QDBusServiceWatcher::serviceOwnerChanged);
    QVERIFY(m_daemon.killUnnoticed());
    QVERIFY(changes.wait(ProcessTimeoutMs));
    // One change, straight from the old owner to the new one.
    QCOMPARE(changes.count(), 1);
    // The signal carries the name, the old owner and the new owner. An empty new owner would mean
    // that for a moment nobody held the name.
    QCOMPARE(changes.first().at(1).toString(), first);
    const QString second = changes.first().at(2).toString();
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);

    // The successor knows nothing of the requests of the one before: its identifiers start anew.
    QCOMPARE(proxy.isRequestAlive(1, QDBus::Block).value(), 0);
    QCOMPARE(proxy.sendMail(Account, 10, QDBus::Block).value(), 1);
    ZEL_COMPARE_CALLS(successor, QStringList({"isRequestAlive(1)", "sendMail(5, 10)"}));
    // The name has to be free again before init() starts the shared daemon for the next test.
    QVERIFY(successor.stop());
}

void TestAsDaemon::exitsCleanly_data()
{
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("SIGTERM") << true;
    QTest::newRow("quit") << false;
}

void TestAsDaemon::exitsCleanly()
{
    QFETCH(bool, bySignal);

    QVERIFY(m_daemon.setSyncInfo(Account, 2, 400));
    // This read also makes the test process itself a reader of the segment, so the checks after
    // the exit cover a reader that was attached while the daemon still ran.
    QCOMPARE(syncInfo(Account).syncState, 2);
    QVERIFY(bySignal ? m_daemon.terminate() : m_daemon.stop());
    // Readers must not see synchronisations of a daemon that has gone.
    QVERIFY(!hasSyncInfo(Account));
    // Anyone else of the user who looked at it lets go a moment later.
    QTRY_COMPARE(SyncInfoSegment::sessionSegments(), QList<int>());
}

void TestAsDaemon::syncInfoAfterKilledPredecessor()
{
    // A daemon killed by a signal cannot close its segment: readers find its writer dead and
    // let go, and with that the segment is gone; the next daemon makes its own.
    QVERIFY(m_daemon.setSyncInfo(Account, 2, 400));
    QCOMPARE(syncInfo(Account).syncState, 2);
    // Makes sure that there is a segment to lose; otherwise the empty list expected below would
    // prove nothing.
    QCOMPARE(SyncInfoSegment::sessionSegments().size(), 1);
    m_daemon.kill();
    QVERIFY(!hasSyncInfo(Account));
    QTRY_COMPARE(SyncInfoSegment::sessionSegments(), QList<int>());
    QVERIFY(m_daemon.start());
    QVERIFY(m_daemon.setSyncInfo(6, 2, 300));
    const SyncInfoNode node = syncInfo(6);
    QCOMPARE(node.syncState, 2);
    QCOMPARE(node.syncProgress, 300);
    // The 400 published for this account before the kill must not turn up in the new daemon's
    // segment.
    QCOMPARE(syncInfo(Account).syncState, 0);
    ZEL_COMPARE_CALLS(m_daemon, QStringList());
}

void TestAsDaemon::exitsWhenBusGoesAway()
{
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (dbusDaemon.isEmpty())
        QSKIP("dbus-daemon is not installed");
    // The test runs a bus of its own, because killing the session bus would take the shared daemon
    // and this process's connection with it.
    QProcess bus;
    // Without forking, the child process is the bus itself, so kill() hits it. The address is
    // printed to standard output, from where it is read below.
    bus.start(dbusDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted(ProcessTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), ProcessTimeoutMs);
    const QString address = QString::fromLocal8Bit(bus.readLine()).trimmed();

    QProcess daemon;
    // Only the child's environment is changed; the test process stays on its session bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    // The output may arrive in pieces, so it is collected, and the ready line is searched for in
    // the whole.
    QVERIFY(connect(&daemon, &QProcess::readyReadStandardOutput, this, [&]() { output += daemon.readAll(); }));
    daemon.start(daemonProgram(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(output.contains("asdaemon-standin ready\n"), ProcessTimeoutMs);

    // Killed only after the ready line, so that the daemon loses an established connection instead
    // of failing to make one.
    bus.kill();
    QVERIFY(bus.waitForFinished(ProcessTimeoutMs));
    if (!daemon.waitForFinished(ProcessTimeoutMs)) {
        // QFAIL returns from the test, so the process is ended and collected first.
        daemon.kill();
        daemon.waitForFinished();
        QFAIL("the daemon outlived its bus");
    }
    QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(daemon.exitCode(), 0);
}

// The tests need an event loop for D-Bus, sockets and processes but no windows, so this main
// creates only a QCoreApplication and runs without a display.
QTEST_GUILESS_MAIN(TestAsDaemon)

#include "tst_asdaemon.moc"
