#include "daemonfixture.h"

#include <asdbusnames.h>
#include <qmailserviceaction.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QDBusMessage>

#include <csignal>
#include <sys/types.h>
#include <type_traits>
#include <utility>

namespace {

// The same question the host asks its client library: do flagging and deletion have the online
// forms that reach the plugin? Without them the host skips those two actions.
template <typename Action, typename = void>
struct HasOnlineStorage : std::false_type
{
};
template <typename Action>
struct HasOnlineStorage<Action, std::void_t<decltype(std::declval<Action &>().onlineDeleteMessages(QMailMessageIdList()))>>
    : std::true_type
{
};
constexpr bool onlineStorage = HasOnlineStorage<QMailStorageAction>::value;

// As the host prints it: the number of the client library's enumeration.
const int cancelCode = QMailServiceAction::Status::ErrCancel;

const QString searchOptions = QStringLiteral("SearchMailboxOptions(-1, -1, null, null, false, true, 0, 2, -1, false)");

// The folders of a search come in the iteration order of a set, which is not fixed: sorted here.
QStringList normalised(QStringList calls)
{
    static const QRegularExpression folders(QStringLiteral("^(searchMailbox\\(.*?, \\[)([^\\]]*)(\\].*)$"));
    for (QString &call : calls) {
        const QRegularExpressionMatch match = folders.match(call);
        if (!match.hasMatch())
            continue;
        QStringList ids = match.captured(2).split(QStringLiteral(", "));
        std::sort(ids.begin(), ids.end());
        call = match.captured(1) + ids.join(QStringLiteral(", ")) + match.captured(3);
    }
    return calls;
}

QString search(const QString &text)
{
    return QStringLiteral("searchMailbox(1, SearchQuery(\"%1\", 1, [\"1\", \"2\", \"3\", \"4\", \"5\"], invalid, invalid, null), %2)")
        .arg(text, searchOptions);
}

bool processExists(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

qint64 reportedProcess(const QString &output, const QString &what)
{
    const QRegularExpression pattern(what + QStringLiteral(".*process (\\d+)"));
    const QRegularExpressionMatch match = pattern.match(output);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A store of its own for one run of the host: the host numbers its mailbox by the ids that a new
// store hands out, so no run may follow another in the same directory. It lies inside the suite's
// own store directory, which goes with the suite.
struct OwnStore
{
    explicit OwnStore(QProcessEnvironment base)
        : directory(storeParent() + QStringLiteral("/host-XXXXXX"))
        , environment(std::move(base))
    {
        if (directory.isValid())
            environment.insert(QStringLiteral("QMF_DATA"), directory.path());
    }

    static QString storeParent()
    {
        const QString suite = qEnvironmentVariable("QMF_DATA");
        return suite.isEmpty() ? QDir::tempPath() : suite;
    }

    QTemporaryDir directory;
    QProcessEnvironment environment;
};

// Another team's daemon, as far as the host can tell: it owns the daemon's name and answers
// folderSync, but has no control object, so nothing of the stand-in's can be asked of it.
class ForeignDaemon : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.velorin.asdbus")

public:
    int folderSyncs = 0;

public slots:
    Q_SCRIPTABLE int folderSync(qulonglong account)
    {
        const int request = ++folderSyncs;
        QTimer::singleShot(50, this, [account, request] {
            QDBusMessage completed = QDBusMessage::createSignal(QLatin1String(Activesync::DaemonObjectPath),
                                                                QStringLiteral("com.velorin.asdbus"),
                                                                QStringLiteral("requestCompleted"));
            completed << 200 << account << request;
            QDBusConnection::sessionBus().send(completed);
        });
        return request;
    }
};

} // namespace

// zelmail-host as an integrator runs it: against the stand-in daemon on the test's private bus,
// with the daemon's call log as the record of what the plugin asked for.
class tst_Host : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultSession();
    void scriptWithExpectations();
    void refusedCallsEndNonZero_data();
    void refusedCallsEndNonZero();
    void badScriptsAreRefusedBeforeAnythingRuns_data();
    void badScriptsAreRefusedBeforeAnythingRuns();
    void argumentsAreCheckedBeforeAnythingStarts_data();
    void argumentsAreCheckedBeforeAnythingStarts();
    void helpIsAShortUsage();
    void retrievalsShowWhatTheStoreHolds();
    void remarksSayWhatTheOutcomeLeavesOut_data();
    void remarksSayWhatTheOutcomeLeavesOut();
    void withoutABusStartsItsOwn();
    void aGivenBusIsUsed();
    void traceAddsThePluginsLog();
    void noDaemonRefusesToStartOne();
    void anotherDaemonIsUsedAsItIs();
    void interruptionEndsEverythingItStarted();
    void settingsPicture();

private:
    struct Run
    {
        QString output;
        int exitCode = -1;
    };
    Run runHost(const QStringList &arguments, const QByteArray &input = QByteArray(),
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    QString host() const { return qEnvironmentVariable("ZELMAIL_BIN_DIR") + QStringLiteral("/zelmail-host"); }

    DaemonFixture daemon;
};

void tst_Host::init()
{
    // Long enough that the plugin hears of each synchronisation before it ends.
    QVERIFY(daemon.start({QStringLiteral("--completion-delay"), QStringLiteral("500")}));
}

void tst_Host::cleanup()
{
    daemon.dumpOutputIfFailed();
    QVERIFY(daemon.stop());
}

tst_Host::Run tst_Host::runHost(const QStringList &arguments, const QByteArray &input,
                                const QProcessEnvironment &environment)
{
    Run run;
    const OwnStore store(environment);
    if (!store.directory.isValid())
        return run;
    QProcess process;
    process.setProcessEnvironment(store.environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(host(), arguments);
    if (!process.waitForStarted(20000))
        return run;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

void tst_Host::defaultSession()
{
    const Run run = runHost({});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("the stand-in daemon answers on the session bus")), qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("Every action ended as expected.")), qPrintable(run.output));
    // Without --trace the plugin's own log stays out of the way.
    QVERIFY2(!run.output.contains(QLatin1String("ZelService::startWaiting()")), qPrintable(run.output));
    // Not a terminal: progress comes as plain lines, the percentages the daemon streams among them.
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("part 1-1\\.2: progress \\d+ of 100\\n"))),
             qPrintable(run.output));
    // The repeat inside the window reaches no daemon; the daemon's own synchronisation opens no
    // action of the plugin's, and the outbox waiting then goes out with it, sent by the plugin.
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral(
                 "\\n  3 +sync +successful +no daemon call: the plugin answers a repeat within 5 s itself +\\S+ s +0 +yes\\n"))),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("daemon-sync: no action of the plugin's own +successful"))),
             qPrintable(run.output));
    // Where the server hands sent messages back to the plugin, the plugin takes them out of the
    // store; elsewhere they stay, marked Sent. What the plugin sends by itself ends as the
    // server's flagging would have it.
    const QString sent = onlineStorage ? QStringLiteral("was sent and has left the store")
                                       : QStringLiteral("was sent: marked Sent, out of the outbox");
    QVERIFY2(run.output.contains(QStringLiteral("message 5 was sent and has left the store")), qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("message 6 ") + sent), qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("daemon-sync: the outbox sent with it +successful +- +\\S+ s +1 +yes"))),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("fetch 1 --hold --cancel +failed +%1 cancelled").arg(cancelCode))),
             qPrintable(run.output));

    // Request identifiers count up from 1 over the accepted requests.
    QStringList expected{
        QStringLiteral("folderSync(1)"),
        QStringLiteral("sync(1)"),
        QStringLiteral("syncSpecificFolders(1, [\"1\"], 0, 0)"),
        QStringLiteral("syncSpecificFolders(1, [\"1\", \"5\"], 30, 0)"),
        QStringLiteral("downloadMessage(1, 2)"),
        QStringLiteral("downloadAttachment(1, 1, \"1.2\")"),
    };
    int next = 7;
    if (onlineStorage) {
        // Read on a push account: the message's folder; deletion: the Trash folder.
        expected << QStringLiteral("syncSpecificFolders(1, [\"1\"], 0, 5)") << QStringLiteral("syncSpecificFolders(1, [\"4\"], 0, 5)");
        next += 2;
    }
    // Each transmission of QMF's synchronises the favourite Sent folder behind it; what the plugin
    // sends while the daemon synchronises is left to that synchronisation.
    expected << QStringLiteral("sendMail(1, 5)") << QStringLiteral("sendMail(1, 6)")
             << QStringLiteral("syncSpecificFolders(1, [\"3\"], 0, 0)") << search(QStringLiteral("invoice"))
             << search(QStringLiteral("budget"));
    next += 4;
    const int heldSearch = next++;
    const int heldDownload = next++;
    // Each cancelled request is aborted once, and the cancelled search holds nothing after it.
    expected << QStringLiteral("abortRequest(%1, 1030)").arg(heldSearch) << QStringLiteral("downloadMessage(1, 1)")
             << QStringLiteral("abortRequest(%1, 1030)").arg(heldDownload);
    QCOMPARE(normalised(daemon.calls()), expected);
}

void tst_Host::scriptWithExpectations()
{
    const QByteArray script =
        "# two synchronisations, the second one inside the repeat window\n"
        "sync\n"
        "expect successful\n"
        "\n"
        "sync\n"
        "fetch 3 --hold --cancel\n"
        "expect failed cancelled\n"
        "list \"Projects\"\n"
        "expect successful\n"
        "folders --repeat 2\n";
    const Run run = runHost({QStringLiteral("run"), QStringLiteral("-")}, script);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("\\n  1 +sync +successful +- +\\S+ s +1 +yes\\n"))),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(
                 // Cancelled before the daemon's answer: the abort follows the answer, which may
                 // come only after the action has ended and its calls were counted.
                 QStringLiteral("\\n  3 +fetch 3 --hold --cancel +failed +%1 cancelled.* [12] +yes\\n").arg(cancelCode))),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("\\n  6 +folders --repeat 2 \\(2 of 2\\) +successful"))),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("Every action ended as expected.")), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("sync(1)"), QStringLiteral("downloadMessage(1, 3)"), QStringLiteral("abortRequest(2, 1030)"),
                                           QStringLiteral("syncSpecificFolders(1, [\"5\"], 0, 0)"),
                                           QStringLiteral("folderSync(1)"), QStringLiteral("folderSync(1)")}));
}

void tst_Host::refusedCallsEndNonZero_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("a refused list, the run goes on")
        << QStringLiteral("syncSpecificFolders") << QByteArray("folders\nlist Inbox\nfetch 2\n") << 1
        << QStringLiteral("1 of 3 step(s) did not end as expected; the first: #2 \"list Inbox\" (line 2): expected "
                          "successful, ended failed %1 (configuration error)")
               .arg(int(QMailServiceAction::Status::ErrConfiguration))
        << QStringList{QStringLiteral("folderSync(1)"), QStringLiteral("syncSpecificFolders(1, [\"1\"], 0, 0)"),
                       QStringLiteral("downloadMessage(1, 2)")};
    QTest::newRow("a refused send, expected to fail")
        << QStringLiteral("sendMail") << QByteArray("send\nexpect failed configuration-error\nfolders\n") << 0
        << QStringLiteral("Every action ended as expected.")
        << QStringList{QStringLiteral("sendMail(1, 5)"), QStringLiteral("syncSpecificFolders(1, [\"3\"], 0, 0)"),
                       QStringLiteral("folderSync(1)")};
}

void tst_Host::refusedCallsEndNonZero()
{
    QFETCH(QString, refused);
    QFETCH(QByteArray, script);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(QStringList, calls);

    if (!refused.isEmpty())
        QVERIFY(daemon.scriptReply(refused, ScriptedReply::refuse()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("script")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(script);
    file.close();

    const Run run = runHost({QStringLiteral("run"), file.fileName()});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
    QVERIFY2(run.output.contains(verdict + QLatin1Char('\n')), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, calls);
}

void tst_Host::badScriptsAreRefusedBeforeAnythingRuns_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("complaint");

    QTest::newRow("unknown command") << QByteArray("folders\nfrobnicate\n") << QStringLiteral("line 2: unknown command \"frobnicate\"");
    QTest::newRow("expect before any action") << QByteArray("# nothing yet\nexpect successful\n")
                                              << QStringLiteral("line 2: expect follows the action it is about");
    QTest::newRow("unknown outcome") << QByteArray("sync\nexpect fine\n")
                                     << QStringLiteral("line 2: \"fine\" is not an outcome (successful or failed)");
    QTest::newRow("open quote") << QByteArray("send \"Hello\n") << QStringLiteral("line 1: a quote is not closed");
    QTest::newRow("wait without a number") << QByteArray("wait soon\n")
                                           << QStringLiteral("line 1: wait takes a number of milliseconds: wait MS");
}

void tst_Host::badScriptsAreRefusedBeforeAnythingRuns()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, complaint);

    const Run run = runHost({QStringLiteral("run"), QStringLiteral("-")}, script);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(complaint), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Host::argumentsAreCheckedBeforeAnythingStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("complaint");

    const QStringList script{QStringLiteral("run"), QStringLiteral("-")};
    QTest::newRow("fetch 99") << QStringList{"fetch", "99"} << QByteArray()
                              << QStringLiteral("the account has no message 99 (messages 1 to 4)");
    QTest::newRow("fetch abc") << QStringList{"fetch", "abc"} << QByteArray()
                               << QStringLiteral("the account has no message abc (messages 1 to 4)");
    QTest::newRow("list Nowhere") << QStringList{"list", "Inbox", "Nowhere"} << QByteArray()
                                  << QStringLiteral("the account has no folder Nowhere (folders 1 Inbox, 2 Outbox, 3 Sent, "
                                                    "4 Trash, 5 Projects)");
    QTest::newRow("a section the message lacks") << QStringList{"part", "1-9.9"} << QByteArray()
                                                 << QStringLiteral("message 1 has no section 9.9 (the account's parts: 1-1.2)");
    QTest::newRow("a message without parts") << QStringList{"part", "2-1.2"} << QByteArray()
                                             << QStringLiteral("message 2 has no section 1.2 (the account's parts: 1-1.2)");
    QTest::newRow("an unknown host option") << QStringList{"--frob", "folders"} << QByteArray()
                                            << QStringLiteral("Unknown option 'frob'.");
    QTest::newRow("a host option without its value") << QStringList{"--port"} << QByteArray()
                                                     << QStringLiteral("Missing value after '--port'.");
    QTest::newRow("an unknown action option") << QStringList{"fetch", "1", "--frob"} << QByteArray()
                                              << QStringLiteral("unknown option --frob");
    QTest::newRow("an unknown folder in a script") << script << QByteArray("folders\nlist Nowhere\n")
                                                   << QStringLiteral("-: line 2: the account has no folder Nowhere");
    QTest::newRow("a message beyond those put into the outbox")
        << script << QByteArray("outbox Hello\nfetch 5\nsend --repeat 2\nfetch 7\nfetch 8\n")
        << QStringLiteral("-: line 5: the account has no message 8 (messages 1 to 7)");
    QTest::newRow("an empty script") << script << QByteArray("# nothing but a comment\n\n")
                                     << QStringLiteral("-: the script holds no command");
    QTest::newRow("run inside a script") << script << QByteArray("sync\nrun other.zel\n")
                                         << QStringLiteral("-: line 2: run works on the command line only: scripts do not nest");
    QTest::newRow("session inside a script") << script << QByteArray("session\n")
                                             << QStringLiteral("-: line 1: session works on the command line only");
}

void tst_Host::argumentsAreCheckedBeforeAnythingStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, script);
    QFETCH(QString, complaint);

    // Without a session bus the host would start a bus and a daemon of its own for a run it
    // accepted; a refused one starts neither.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const Run run = runHost(arguments, script, environment);
    QVERIFY2(run.exitCode == 2, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("zelmail-host: ") + complaint), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("started")), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("loaded the message-service plugin")), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Host::helpIsAShortUsage()
{
    const Run run = runHost({QStringLiteral("--help")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QLatin1String("The full reference, with the script language and the mailbox: docs/host.md")),
             qPrintable(run.output));
    for (const char *command : {"session", "folders", "sync", "list FOLDER", "fetch MESSAGE", "part LOCATION", "flag read",
                                "delete MESSAGE", "send [SUBJECT]", "search TEXT", "run FILE", "--cancel-after MS"})
        QVERIFY2(run.output.contains(QLatin1String(command)), command);
    QVERIFY2(run.output.count(QLatin1Char('\n')) <= 20, qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Host::retrievalsShowWhatTheStoreHolds()
{
    const Run run = runHost({QStringLiteral("run"), QStringLiteral("-")}, "folders\nlist Inbox 5\n");
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("folders: the account's folders: 1 Inbox, 2 Outbox, 3 Sent, 4 Trash, 5 Projects\n")),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String(
                 "list Inbox 5: Inbox holds 1 \"Quarterly figures\", 2 \"Team lunch on Friday\", 4 \"Old newsletter\"\n")),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("list Inbox 5: Projects holds 3 \"Project plan\"\n")), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("folderSync(1)"),
                                           QStringLiteral("syncSpecificFolders(1, [\"1\", \"5\"], 30, 0)")}));
}

void tst_Host::remarksSayWhatTheOutcomeLeavesOut_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("calls");

    const QString local = QStringLiteral("no daemon call: the plugin tells the daemon of read and unread only, importance "
                                         "stays in the store");
    const QString pushOff = QStringLiteral("no daemon call: with push off the change stays in the store");
    QTest::newRow("important") << QStringList() << QByteArray("flag important 2\n")
                               << QStringLiteral("1 +flag important 2 +successful +") + local << QStringList();
    QTest::newRow("unimportant") << QStringList() << QByteArray("flag unimportant 2\n")
                                 << QStringLiteral("1 +flag unimportant 2 +successful +") + local << QStringList();
    QTest::newRow("read, push off") << QStringList{"--no-push"} << QByteArray("flag read 2\n")
                                    << QStringLiteral("1 +flag read 2 +successful +") + pushOff << QStringList();
    QTest::newRow("delete, push off") << QStringList{"--no-push"} << QByteArray("delete 4\n")
                                      << QStringLiteral("1 +delete 4 +successful +") + pushOff << QStringList();
    QTest::newRow("read, push on: nothing to add")
        << QStringList() << QByteArray("flag read 2\n") << QStringLiteral("1 +flag read 2 +successful +- +")
        << QStringList{QStringLiteral("syncSpecificFolders(1, [\"1\"], 0, 5)")};
    // Cancelled as QMF cancels every action: the outcome says it all.
    QTest::newRow("a cancelled search")
        << QStringList() << QByteArray("search budget --hold --cancel\nexpect failed cancelled\n")
        // The host shows QMF's own number of the code, which differs between its generations.
        << QStringLiteral("1 +search budget --hold --cancel +failed +%1 cancelled: Operation cancelled. ")
               .arg(int(QMailServiceAction::Status::ErrCancel))
        << QStringList{search(QStringLiteral("budget")), QStringLiteral("abortRequest(1, 1030)")};
    QTest::newRow("a repeated sync")
        << QStringList() << QByteArray("sync\nsync\n")
        << QStringLiteral("2 +sync +successful +no daemon call: the plugin answers a repeat within 5 s itself")
        << QStringList{QStringLiteral("sync(1)")};
}

void tst_Host::remarksSayWhatTheOutcomeLeavesOut()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, script);
    QFETCH(QString, row);
    QFETCH(QStringList, calls);
    if (!onlineStorage && (script.startsWith("flag") || script.startsWith("delete")))
        QSKIP("this client library has no online flagging and deletion");

    const Run run = runHost(options + QStringList{QStringLiteral("run"), QStringLiteral("-")}, script);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("\\n  ") + row)), qPrintable(run.output));
    QCOMPARE(normalised(daemon.calls()), calls);
}

void tst_Host::withoutABusStartsItsOwn()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const Run run = runHost({QStringLiteral("folders")}, QByteArray(), environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));

    const qint64 bus = reportedProcess(run.output, QStringLiteral("no session bus: started a private one"));
    const qint64 standIn = reportedProcess(run.output, QStringLiteral("started the stand-in daemon"));
    QVERIFY2(bus > 0 && standIn > 0, qPrintable(run.output));
    // Everything it started ended with it.
    QTRY_VERIFY(!processExists(bus));
    QTRY_VERIFY(!processExists(standIn));
    // Its daemon was its own: the one on this test's bus heard nothing.
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Host::aGivenBusIsUsed()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString address = environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QVERIFY(!address.isEmpty());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const Run run = runHost({QStringLiteral("--bus"), address, QStringLiteral("folders")}, QByteArray(), environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("started a private one")), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(1)")});
}

void tst_Host::traceAddsThePluginsLog()
{
    const Run run = runHost({QStringLiteral("--trace"), QStringLiteral("folders")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("ZelService::startWaiting()")), qPrintable(run.output));
    // Its own lines go on beside the log.
    QVERIFY2(run.output.contains(QLatin1String("folders: successful after")), qPrintable(run.output));
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("folderSync(1)")});
}

void tst_Host::noDaemonRefusesToStartOne()
{
    QVERIFY(daemon.stop());
    const Run run = runHost({QStringLiteral("--no-daemon"), QStringLiteral("folders")});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.output.contains(QLatin1String("no daemon owns com.velorin.asdbus")), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("started the stand-in")), qPrintable(run.output));
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName)));
}

void tst_Host::anotherDaemonIsUsedAsItIs()
{
    QVERIFY(daemon.stop());
    ForeignDaemon foreign;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.registerObject(QLatin1String(Activesync::DaemonObjectPath), &foreign, QDBusConnection::ExportScriptableSlots));
    QVERIFY(bus.registerService(QLatin1String(Activesync::DaemonServiceName)));

    // This process answers the daemon's calls, so its event loop runs while the host does.
    const OwnStore store(QProcessEnvironment::systemEnvironment());
    QVERIFY(store.directory.isValid());
    QProcess process;
    process.setProcessEnvironment(store.environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(host(), {QStringLiteral("run"), QStringLiteral("-")});
    QVERIFY(process.waitForStarted(20000));
    process.write("folders\nfolders --hold\ndaemon-sync\n");
    process.closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(process.state() == QProcess::NotRunning, 60000);
    const QString output = QString::fromUtf8(process.readAll());
    bus.unregisterService(QLatin1String(Activesync::DaemonServiceName));
    bus.unregisterObject(QLatin1String(Activesync::DaemonObjectPath));

    QVERIFY2(process.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("an ActiveSync daemon answers on the session bus")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("folders --hold: --hold ignored: the daemon is not the stand-in")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("daemon-sync: skipped: needs the stand-in daemon")), qPrintable(output));
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("\\n  2 +folders --hold +successful +- +\\S+ s +n/a +yes\\n"))),
             qPrintable(output));
    QCOMPARE(foreign.folderSyncs, 2);
}

void tst_Host::interruptionEndsEverythingItStarted()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const OwnStore store(environment);
    QVERIFY(store.directory.isValid());
    QProcess process;
    process.setProcessEnvironment(store.environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A download the stand-in never completes: only the interruption ends the run.
    process.start(host(), {QStringLiteral("fetch"), QStringLiteral("1"), QStringLiteral("--hold")});
    QVERIFY(process.waitForStarted(20000));
    QString output;
    QTRY_VERIFY_WITH_TIMEOUT((output += QString::fromUtf8(process.readAll())).contains(QLatin1String("fetch 1 --hold: running")),
                             20000);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    output += QString::fromUtf8(process.readAll());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 130, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("Interrupted after 1 step(s).")), qPrintable(output));

    const qint64 bus = reportedProcess(output, QStringLiteral("no session bus: started a private one"));
    const qint64 standIn = reportedProcess(output, QStringLiteral("started the stand-in daemon"));
    QVERIFY2(bus > 0 && standIn > 0, qPrintable(output));
    QTRY_VERIFY(!processExists(bus));
    QTRY_VERIFY(!processExists(standIn));
}

void tst_Host::settingsPicture()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.png"));
    const Run run = runHost({QStringLiteral("--settings-png"), file, QStringLiteral("--user"), QStringLiteral("integrator")});
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Built for QMF's current line, the plugin has no form: the host says so and draws nothing.
    QVERIFY2(run.exitCode != 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("no settings editors")), qPrintable(run.output));
    QVERIFY(!QFile::exists(file));
    ZEL_COMPARE_CALLS(daemon, QStringList());
    return;
#endif
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));

    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("the settings form \\((\\d+)x(\\d+)\\)")).match(run.output);
    QVERIFY2(size.hasMatch(), qPrintable(run.output));
    const QImage picture(file, "PNG");
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), QSize(size.captured(1).toInt(), size.captured(2).toInt()));
    // Not a blank: the form's fields and labels are drawn in more than one colour.
    QVERIFY(picture.pixel(0, 0) != picture.pixel(picture.width() / 2, picture.height() / 2)
            || picture.pixel(0, 0) != picture.pixel(picture.width() - 10, 10));
    // Drawing the form needs no daemon.
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
