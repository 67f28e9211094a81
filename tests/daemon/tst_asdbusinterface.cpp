// Activesync::AsDBusInterface against the stand-in daemon: what each operation answers, how
// the daemon's completions reach the proxy's signals, and how the proxy fails when the daemon
// refuses, errs, answers the wrong type or is not there.

#include <asdbusinterface.h>
#include <connectwarningguard.h>
#include <daemoneventrecorder.h>
#include <daemonfixture.h>

#include <QDBusConnection>
#include <QDBusReply>
#include <QtTest>

#include <functional>

using Activesync::AsDBusInterface;

namespace {
// The expected call and event texts spell this number out, as in "sync(5)", so a new value here
// means changing those literals too.
constexpr qulonglong Account = 5;

using ProxyCall = std::function<QDBusReply<int>(AsDBusInterface &, QDBus::CallMode)>;

// One row of the table that drives the success, failure and absent-daemon tests. The name serves
// both as the row's tag and as the key under which an answer is scripted, so it must be the
// operation's own name.
struct Operation
{
    const char *name;
    // The lambdas capture nothing and take the proxy as an argument, so one entry can be copied
    // into test data and run against a fresh proxy in each row.
    ProxyCall call;
    QString expectedCall;
    bool request; // hands out an identifier and completes later
};

// Leaves the remaining fields at their defaults, which is why the expected text of the search call
// holds "invalid" and "null" next to the values set here.
Activesync::SearchQuery sampleQuery()
{
    Activesync::SearchQuery query;
    query.text = QStringLiteral("text");
    query.searchType = 1;
    query.folders = QStringList{QStringLiteral("3")};
    // A fixed UTC time keeps the recorded text, 2026-01-02T03:04:05.000Z, the same in whatever
    // time zone the test runs.
    query.receivedBefore = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return query;
}

// Every operation of the interface, with the arguments that the plugin would pass and the
// daemon's record of the call.
QList<Operation> operations()
{
    return {
        {"sync", [](AsDBusInterface &p, QDBus::CallMode m) { return p.sync(Account, m); }, QStringLiteral("sync(5)"),
         true},
        {"folderSync", [](AsDBusInterface &p, QDBus::CallMode m) { return p.folderSync(Account, m); },
         QStringLiteral("folderSync(5)"), true},
        {"syncSpecificFolders",
         [](AsDBusInterface &p, QDBus::CallMode m) {
             return p.syncSpecificFolders(Account, {QStringLiteral("12"), QStringLiteral("13")}, 0, 5, m);
         },
         QStringLiteral("syncSpecificFolders(5, [\"12\", \"13\"], 0, 5)"), true},
        {"downloadMessage", [](AsDBusInterface &p, QDBus::CallMode m) { return p.downloadMessage(Account, 9, m); },
         QStringLiteral("downloadMessage(5, 9)"), true},
        {"downloadAttachment",
         [](AsDBusInterface &p, QDBus::CallMode m) { return p.downloadAttachment(Account, 9, QStringLiteral("1.2"), m); },
         QStringLiteral("downloadAttachment(5, 9, \"1.2\")"), true},
        {"sendMail", [](AsDBusInterface &p, QDBus::CallMode m) { return p.sendMail(Account, 9, m); },
         QStringLiteral("sendMail(5, 9)"), true},
        {"searchMailbox",
         [](AsDBusInterface &p, QDBus::CallMode m) {
             // Default options are passed, so the expected text below pins those defaults:
             // changing one of them makes this row fail.
             return p.searchMailbox(Account, sampleQuery(), Activesync::SearchMailboxOptions(), m);
         },
         QStringLiteral("searchMailbox(5, SearchQuery(\"text\", 1, [\"3\"], invalid, 2026-01-02T03:04:05.000Z, null), "
                        "SearchMailboxOptions(-1, -1, null, null, false, true, 0, 2, -1, false))"),
         true},
        {"abortRequest", [](AsDBusInterface &p, QDBus::CallMode m) { return p.abortRequest(3, 1030, m); },
         QStringLiteral("abortRequest(3, 1030)"), false},
        {"stopSync", [](AsDBusInterface &p, QDBus::CallMode m) { return p.stopSync(Account, 1030, m); },
         QStringLiteral("stopSync(5, 1030)"), false},
        {"isRequestAlive", [](AsDBusInterface &p, QDBus::CallMode m) { return p.isRequestAlive(3, m); },
         QStringLiteral("isRequestAlive(3)"), false},
    };
}

// Builds the text the recorder is expected to hold for one completion: completion(200, 5, 1) gives
// "requestCompleted(200, 5, 1)".
QString completion(int code, qulonglong account, int request)
{
    return QStringLiteral("requestCompleted(%1, %2, %3)").arg(code).arg(account).arg(request);
}
}

// Lets QTest::addColumn and QFETCH carry the function type. The macro specialises a global
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(ProxyCall)

class TestAsDBusInterface : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void requestIsAnsweredAndCompleted_data();
    void requestIsAnsweredAndCompleted();
    void identifiersStartAtOneAndRise();
    void scriptedIdentifierAndCode();
    void failedAnswer_data();
    void failedAnswer();
    void delayedReply();
    void emittedSignalsAreRelayed();
    void noBlockCallReachesDaemon();
    void daemonAbsent();
    void daemonStartedAfterProxy();

private:
    // One daemon serves all tests. A test may stop it, since init() starts it again when needed.
    DaemonFixture m_daemon;
};

// Registration comes before the first proxy, because QtDBus can marshal custom structures such as
// the search query only once their types are registered. If the daemon does not start, Qt Test
// runs none of the test functions.
void TestAsDBusInterface::initTestCase()
{
    installConnectWarningGuard();
    Activesync::registerTypes();
    QVERIFY(m_daemon.start());
}

// Runs before each data row, not just once for each function. The restart covers a test that
// failed between stopping the daemon and starting it again. The reset lets every test count
// identifiers from 1 and compare the whole list of calls.
void TestAsDBusInterface::init()
{
    if (!m_daemon.isRunning())
        QVERIFY(m_daemon.start());
    QVERIFY(m_daemon.reset());
}

void TestAsDBusInterface::cleanup()
{
    m_daemon.dumpOutputIfFailed();
}

void TestAsDBusInterface::cleanupTestCase()
{
    QVERIFY(m_daemon.stop());
}

void TestAsDBusInterface::requestIsAnsweredAndCompleted_data()
{
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QString>("expectedCall");
    QTest::addColumn<QStringList>("expectedEvents");

    // Each row makes a single call to a freshly reset daemon, so the identifier is 1 throughout.
    const QString completed = completion(200, Account, 1);
    for (const Operation &operation : operations()) {
        // abortRequest, stopSync and isRequestAlive bring no completion, so waiting for one would
        // time out.
        if (!operation.request)
            continue;
        QStringList events{completed};
        // A search ends with two signals, the result first and the general completion after it,
        // hence the prepend. The result is empty: no message identifiers and a total of 0.
        if (QLatin1String(operation.name) == QLatin1String("searchMailbox"))
            events.prepend(QStringLiteral("searchMailboxCompleted(200, 5, [], 0, 1)"));
        QTest::newRow(operation.name) << operation.call << operation.expectedCall << events;
    }
    // Accounts and messages are 64-bit on the wire; nothing may be cut to 32 bits on the way.
    QTest::newRow("sendMail with 64-bit identifiers")
        << ProxyCall([](AsDBusInterface &p, QDBus::CallMode m) {
               // The account is the largest unsigned 64-bit value, which a signed type would show
               // as -1. The message is 2^32, which becomes 0 when cut to 32 bits.
               return p.sendMail(Q_UINT64_C(18446744073709551615), Q_UINT64_C(4294967296), m);
           })
        << QStringLiteral("sendMail(18446744073709551615, 4294967296)") << QStringList{completion(200, Q_UINT64_C(18446744073709551615), 1)};
}

void TestAsDBusInterface::requestIsAnsweredAndCompleted()
{
    QFETCH(ProxyCall, call);
    QFETCH(QString, expectedCall);
    QFETCH(QStringList, expectedEvents);

    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    // Recorder and spy are attached before the call so that no signal is missed. Waiting for this
    // signal is enough for a search as well, because it follows the search result.
    QSignalSpy completed(&proxy, SIGNAL(requestCompleted(int,qulonglong,int)));

    const QDBusReply<int> reply = call(proxy, QDBus::Block);
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    QCOMPARE(reply.value(), 1);
    // A blocking D-Bus call runs no event loop, so even a completion sent right after the reply is
    // still undelivered when this wait begins.
    QVERIFY(completed.wait());
    QCOMPARE(recorder.events(), expectedEvents);
    ZEL_COMPARE_CALLS(m_daemon, QStringList{expectedCall});
}

// Identifiers form one sequence shared by all operations and accounts: 1 and 2 go to account 5,
// and 3 to account 6.
void TestAsDBusInterface::identifiersStartAtOneAndRise()
{
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));

    QCOMPARE(proxy.sync(Account, QDBus::Block).value(), 1);
    QCOMPARE(proxy.downloadMessage(Account, 9, QDBus::Block).value(), 2);
    QCOMPARE(proxy.sendMail(6, 10, QDBus::Block).value(), 3);
    // Completions arrive asynchronously, so the comparison is repeated with the event loop running
    // until it holds or times out. The order of the events counts too.
    QTRY_COMPARE(recorder.events(),
                 QStringList({completion(200, Account, 1), completion(200, Account, 2), completion(200, 6, 3)}));
    ZEL_COMPARE_CALLS(m_daemon, QStringList({"sync(5)", "downloadMessage(5, 9)", "sendMail(6, 10)"}));
}

void TestAsDBusInterface::scriptedIdentifierAndCode()
{
    // 0 is a valid identifier; only -1 means refusal.
    QVERIFY(m_daemon.scriptReply(QStringLiteral("downloadMessage"), ScriptedReply::id(0).completeWith(401)));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));

    const QDBusReply<int> scripted = proxy.downloadMessage(Account, 9, QDBus::Block);
    QVERIFY(scripted.isValid());
    QCOMPARE(scripted.value(), 0);
    // The scripted answer was for one call only, and took no identifier of the sequence.
    QCOMPARE(proxy.downloadMessage(Account, 10, QDBus::Block).value(), 1);
    QTRY_COMPARE(recorder.events(), QStringList({completion(401, Account, 0), completion(200, Account, 1)}));
    ZEL_COMPARE_CALLS(m_daemon, QStringList({"downloadMessage(5, 9)", "downloadMessage(5, 10)"}));
}

// Four rows for each of the ten operations, including those that never complete. The expected
// error has three forms: empty for a valid -1, "*" for any error, and otherwise the exact error
// name.
void TestAsDBusInterface::failedAnswer_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QString>("expectedCall");
    QTest::addColumn<ScriptedReply>("script");
    QTest::addColumn<QString>("expectedError"); // empty: a valid reply of -1

    const QString errorName = QStringLiteral("com.velorin.asdbus.Error.Test");
    for (const Operation &operation : operations()) {
        const QString name = QLatin1String(operation.name);
        QTest::addRow("%s refused", operation.name)
            << name << operation.call << operation.expectedCall << ScriptedReply::refuse() << QString();
        QTest::addRow("%s D-Bus error", operation.name)
            << name << operation.call << operation.expectedCall << ScriptedReply::dbusError(errorName) << errorName;
        // The reply carries a string where an int is declared: the proxy reports a failed
        // reply, of whatever error it chooses, rather than a value.
        QTest::addRow("%s wrong type", operation.name)
            << name << operation.call << operation.expectedCall << ScriptedReply::wrongType() << QStringLiteral("*");
        // A hung daemon: the call runs out after the proxy's timeout, as a failed reply.
        QTest::addRow("%s no reply", operation.name)
            << name << operation.call << operation.expectedCall << ScriptedReply::noReply()
            << QStringLiteral("org.freedesktop.DBus.Error.NoReply");
    }
}

void TestAsDBusInterface::failedAnswer()
{
    QFETCH(QString, operation);
    QFETCH(ProxyCall, call);
    QFETCH(QString, expectedCall);
    QFETCH(ScriptedReply, script);
    QFETCH(QString, expectedError);

    QVERIFY(m_daemon.scriptReply(operation, script));
    QVERIFY(m_daemon.setAutoCompletion(true, 0));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    // QtDBus waits about 25 seconds by default, which would add minutes over all the rows without
    // a reply. The short limit of 300 ms stays on the proxy, so it also applies to the sendMail
    // call below.
    if (script.kind() == ScriptedReply::NoReply)
        proxy.setTimeout(300);
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    QSignalSpy completed(&proxy, SIGNAL(requestCompleted(int,qulonglong,int)));

    const QDBusReply<int> reply = call(proxy, QDBus::Block);
    if (expectedError.isEmpty()) {
        QVERIFY(reply.isValid());
        QCOMPARE(reply.value(), -1);
    } else {
        // Reading the value of a failed reply would give a plain 0, which is a valid identifier,
        // so validity has to be checked rather than the number.
        QVERIFY(!reply.isValid());
        QVERIFY(reply.error().isValid());
        if (expectedError != QLatin1String("*"))
            QCOMPARE(reply.error().name(), expectedError);
    }

    // A later request is the sync point: a completion of the failed call would come first,
    // and the failed call must not have used up an identifier.
    QCOMPARE(proxy.sendMail(6, 1, QDBus::Block).value(), 1);
    // If the failed call had completed after all, its signal would end this wait and the event
    // list below would not match.
    QVERIFY(completed.wait());
    QCOMPARE(recorder.events(), QStringList{completion(200, 6, 1)});
    // The failed call is in the record as well: it reached the daemon, and the failure lay in the
    // answer.
    ZEL_COMPARE_CALLS(m_daemon, QStringList({expectedCall, "sendMail(6, 1)"}));
}

void TestAsDBusInterface::delayedReply()
{
    // The answer comes late but is otherwise normal, with the next identifier of the sequence. The
    // proxy keeps its default timeout here, so the delay must not turn into an error.
    QVERIFY(m_daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::fresh().replyDelay(300)));
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));

    const QDBusReply<int> reply = proxy.sync(Account, QDBus::Block);
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    QCOMPARE(reply.value(), 1);
    QTRY_COMPARE(recorder.events(), QStringList{completion(200, Account, 1)});
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"sync(5)"});
}

void TestAsDBusInterface::emittedSignalsAreRelayed()
{
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    QVERIFY(recorder.watch(&proxy));
    // The signature is matched as text at run time, so the types must be written as the signal
    // declares them, namespace included.
    QSignalSpy searches(&proxy, SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));

    // Identifiers the daemon never issued, and records with content, arrive as sent.
    Activesync::SearchMailboxResult result;
    result.messageIds = {7, Q_UINT64_C(4294967296)};
    // The total differs from the two identifiers listed, which shows that it is carried on its own
    // and not counted from the list.
    result.total = 12;
    QVERIFY(m_daemon.emitRequestCompleted(404, 77, 1234));
    QVERIFY(m_daemon.emitSearchMailboxCompleted(3, 77, result, 1235));
    QTRY_COMPARE(recorder.events(), QStringList({completion(404, 77, 1234),
                                                 "searchMailboxCompleted(3, 77, [7, 4294967296], 12, 1235)"}));
    QCOMPARE(searches.size(), 1);
    // Argument 2 is the result structure. Comparing it as a value checks the unmarshalled record
    // itself, beyond the recorder's text.
    QCOMPARE(searches.at(0).at(2).value<Activesync::SearchMailboxResult>(), result);
    // Signals the fixture asks the daemon to emit do not count as calls.
    ZEL_COMPARE_CALLS(m_daemon, QStringList());
}

void TestAsDBusInterface::noBlockCallReachesDaemon()
{
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    // NoBlock returns without waiting for an answer, so the test has to wait until the daemon has
    // recorded the call before comparing.
    proxy.abortRequest(3, 1030, QDBus::NoBlock);
    QVERIFY(m_daemon.waitForCalls(1));
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"abortRequest(3, 1030)"});
}

// The proxy is built while nobody owns the service, and every operation must then report an error
// instead of a number.
void TestAsDBusInterface::daemonAbsent()
{
    QVERIFY(m_daemon.stop());
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    for (const Operation &operation : operations()) {
        const QDBusReply<int> reply = operation.call(proxy, QDBus::Block);
        QVERIFY2(!reply.isValid(), operation.name);
        QVERIFY2(reply.error().isValid(), operation.name);
    }
    // A daemon that comes up afterwards hears nothing of the calls that failed.
    QVERIFY(m_daemon.start());
    ZEL_COMPARE_CALLS(m_daemon, QStringList());
}

void TestAsDBusInterface::daemonStartedAfterProxy()
{
    QVERIFY(m_daemon.stop());
    AsDBusInterface proxy(QDBusConnection::sessionBus());
    DaemonEventRecorder recorder;
    // Watching has to succeed with no daemon present, and the same connection must deliver signals
    // once the service appears. The proxy is not rebuilt after the start.
    QVERIFY(recorder.watch(&proxy));
    QVERIFY(m_daemon.start());

    QCOMPARE(proxy.sync(Account, QDBus::Block).value(), 1);
    QTRY_COMPARE(recorder.events(), QStringList{completion(200, Account, 1)});
    ZEL_COMPARE_CALLS(m_daemon, QStringList{"sync(5)"});
}

// The application object has no GUI, so no display is needed, but it still provides the event loop
// that signal delivery and the waits depend on.
QTEST_GUILESS_MAIN(TestAsDBusInterface)

#include "tst_asdbusinterface.moc"
