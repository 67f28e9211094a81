#include "daemonfixture.h"

#include <asdbusnames.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The host program as a user runs it: on a session bus without a daemon it brings the stand-in
// up and down itself; with a daemon on the bus it uses that one.
class tst_Host : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void startsTheStandInWhenNoDaemonAnswers();
    void usesTheDaemonOnTheBus();

private:
    bool runHost(const QStringList &arguments, QString *output, int *exitCode);

    DaemonFixture daemon;
};

void tst_Host::cleanup()
{
    daemon.dumpOutputIfFailed();
}

bool tst_Host::runHost(const QStringList &arguments, QString *output, int *exitCode)
{
    QProcess host;
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(qEnvironmentVariable("ZELMAIL_BIN_DIR") + QStringLiteral("/zelmail-host"), arguments);
    if (!host.waitForFinished(60000))
        return false;
    *output = QString::fromUtf8(host.readAll());
    *exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    return true;
}

void tst_Host::startsTheStandInWhenNoDaemonAnswers()
{
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    QVERIFY(!bus->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName)));

    QString output;
    int exitCode = -1;
    // Long enough that the plugin hears each synchronisation start well before it ends.
    QVERIFY(runHost({QStringLiteral("--completion-delay"), QStringLiteral("500")}, &output, &exitCode));
    QVERIFY2(exitCode == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("starting the stand-in")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("synchronise, cancelled once under way: error 1030")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("session complete: every action ended as expected")), qPrintable(output));
    // Without --trace the plugin's own log stays out of the way.
    QVERIFY2(!output.contains(QLatin1String("ZelService::startWaiting()")), qPrintable(output));

    // The stand-in it started is gone with it.
    QTRY_VERIFY(!bus->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName)));
}

void tst_Host::usesTheDaemonOnTheBus()
{
    QVERIFY(daemon.start({QStringLiteral("--completion-delay"), QStringLiteral("500")}));

    QString output;
    int exitCode = -1;
    QVERIFY(runHost({QStringLiteral("--trace")}, &output, &exitCode));
    QVERIFY2(exitCode == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("an ActiveSync daemon answers on the session bus")), qPrintable(output));
    QVERIFY2(!output.contains(QLatin1String("starting the stand-in")), qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("ZelService::startWaiting()")), qPrintable(output));

    // Two synchronisations reached the daemon, the first one aborted; the export within the
    // duplicate window and the protocol request did not reach it. Then the folder list, the
    // attachment of message 1, the sending of message 2 and a search of the account's two
    // folders (a set: their order is not fixed).
    QStringList calls = daemon.calls();
    QCOMPARE(calls.size(), 9);
    const QString search = calls.takeLast();
    QCOMPARE(calls, (QStringList{QStringLiteral("sync(1)"), QStringLiteral("isRequestAlive(1)"),
                                 QStringLiteral("abortRequest(1, 1030)"), QStringLiteral("sync(1)"),
                                 QStringLiteral("isRequestAlive(2)"), QStringLiteral("folderSync(1)"),
                                 QStringLiteral("downloadAttachment(1, 1, \"1.2\")"), QStringLiteral("sendMail(1, 2)")}));
    const QStringList searchForms{
        QStringLiteral("searchMailbox(1, SearchQuery(\"invoice\", 1, [\"1\", \"2\"], invalid, invalid, null), "),
        QStringLiteral("searchMailbox(1, SearchQuery(\"invoice\", 1, [\"2\", \"1\"], invalid, invalid, null), ")};
    QVERIFY2(search.startsWith(searchForms.at(0)) || search.startsWith(searchForms.at(1)), qPrintable(search));
    // The percentages the daemon streams show as a bar (the last ones may race with the end of
    // the download, so no particular value is required).
    QVERIFY2(output.contains(QRegularExpression(QStringLiteral("download attachment 1\\.2: \\[[# ]{20}\\] \\d+/100"))),
             qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("the message sent is marked Sent and has left the outbox")), qPrintable(output));
    QVERIFY(daemon.stop());
}

QTEST_GUILESS_MAIN(tst_Host)
#include "tst_host.moc"
