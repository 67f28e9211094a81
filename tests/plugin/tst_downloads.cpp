#include "daemonfixture.h"
#include "logcapture.h"
#include "serviceaccount.h"
#include "progressticker.h"
#include "tickfreeservice.h"
#include "zelprogresslistener.h"
#include "zelservice.h"
#include "zelsource.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;

QMailMessagePart::Location partOf(quint64 message, const QString &part)
{
    QMailMessagePart::Location location(QStringLiteral("%1-%2").arg(message).arg(part));
    return location;
}

// The progress stream as the daemon writes it: 32-bit values in host byte order.
QByteArray value(qint32 number)
{
    return QByteArray(reinterpret_cast<const char *>(&number), sizeof number);
}

} // namespace

// Message and part downloads: one daemon request per message or part, and for a part a
// progress listener that is registered before the daemon is asked and gone once the download
// has ended, whatever its outcome. The service's timer never ticks on its own, so every progress
// report seen comes from the waiting state's start or from the listener.
class tst_Downloads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void oneRequestPerMessage_data();
    void oneRequestPerMessage();
    void emptyListCompletesAtOnce();
    void partDownloadReportsProgress();
    void partProgressShowsTheDaemonsValues();
    void listenerEndsWithTheDownload_data();
    void listenerEndsWithTheDownload();
    void secondDownloadOfTheSamePart();

private:
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    int listeners() { return source().findChildren<ZelProgressListener *>().size(); }
    QStringList reports(const QSignalSpy &progress) const;

    DaemonFixture daemon;
    std::unique_ptr<TickFreeService> service;
    std::unique_ptr<LogCapture> log;
};

void tst_Downloads::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    accountNumber = account.toULongLong();
}

void tst_Downloads::init()
{
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(false));
    log.reset(new LogCapture);
    service.reset(new TickFreeService(QMailAccountId(accountNumber)));
}

void tst_Downloads::cleanup()
{
    service.reset();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Downloads::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

QStringList tst_Downloads::reports(const QSignalSpy &progress) const
{
    QStringList values;
    for (const QList<QVariant> &arguments : progress)
        values.append(QStringLiteral("%1/%2").arg(arguments.at(0).toUInt()).arg(arguments.at(1).toUInt()));
    return values;
}

void tst_Downloads::oneRequestPerMessage_data()
{
    QTest::addColumn<int>("spec");
    QTest::newRow("Flags") << int(QMailRetrievalAction::Flags);
    QTest::newRow("Content") << int(QMailRetrievalAction::Content);
}

void tst_Downloads::oneRequestPerMessage()
{
    QFETCH(int, spec);

    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    const QMailMessageIdList ids{QMailMessageId(9), QMailMessageId(3), QMailMessageId(9)};
    QVERIFY(source().retrieveMessages(ids, static_cast<QMailRetrievalAction::RetrievalSpecification>(spec)));
    QCOMPARE(log->countMessaging({QStringLiteral("Retrieving message")}), 3);

    for (int id = 1; id <= 3; ++id) {
        QCOMPARE(completed.count(), 0);
        QVERIFY(daemon.completeRequest(id, 200));
    }
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("downloadMessage(%1, 9)").arg(accountNumber), QStringLiteral("downloadMessage(%1, 3)").arg(accountNumber),
                                           QStringLiteral("downloadMessage(%1, 9)").arg(accountNumber)}));
}

void tst_Downloads::emptyListCompletesAtOnce()
{
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().retrieveMessages({}, QMailRetrievalAction::MetaData));
    QCOMPARE(completed.count(), 0);
    QVERIFY(completed.wait());
    QCOMPARE(completed.first().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Downloads::partDownloadReportsProgress()
{
    // The simulation: the daemon connects to the part's notifier path and streams 0 to 100.
    QVERIFY(daemon.setAutoCompletion(true, 400));
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));

    QVERIFY(source().retrieveMessagePart(partOf(17, QStringLiteral("1.2"))));
    QCOMPARE(listeners(), 1);
    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.first().at(0).toBool(), true);

    // The waiting state starts at 0 of 1000; everything after that is the daemon's stream of
    // 0, 25, 50, 75 and 100 as percentages, rising. Reads may merge values, and the completion
    // may overtake the last of them, so not every value needs to be seen.
    const QStringList seen = reports(progress);
    QVERIFY2(seen.size() >= 2, qPrintable(seen.join(QStringLiteral(", "))));
    QCOMPARE(seen.first(), QStringLiteral("0/1000"));
    const QStringList stream{"0/100", "25/100", "50/100", "75/100", "100/100"};
    int previous = -1;
    for (const QString &report : seen.mid(1)) {
        const int index = stream.indexOf(report);
        QVERIFY2(index > previous, qPrintable(seen.join(QStringLiteral(", "))));
        previous = index;
    }
    QVERIFY(!service->progressTicker()->isCounterAllowed());
    QTRY_COMPARE(listeners(), 0);
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("downloadAttachment(%1, 17, \"1.2\")").arg(accountNumber)});
}

void tst_Downloads::partProgressShowsTheDaemonsValues()
{
    QSignalSpy progress(service.get(), SIGNAL(progressChanged(uint,uint)));
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().retrieveMessagePart(partOf(23, QStringLiteral("1"))));
    const QList<ZelProgressListener *> found = source().findChildren<ZelProgressListener *>();
    QCOMPARE(found.size(), 1);

    // The daemon's end of the stream, written value by value; each is shown as it comes.
    int connection = -1;
    QVERIFY(daemon.notifierConnect(found.first()->path(), &connection));
    QStringList expected{QStringLiteral("0/1000")};
    for (const qint32 percent : {10, 35, 90}) {
        QVERIFY(daemon.notifierWrite(connection, value(percent)));
        expected << QStringLiteral("%1/100").arg(percent);
        QTRY_COMPARE(reports(progress), expected);
    }
    QVERIFY(!service->progressTicker()->isCounterAllowed());
    QCOMPARE(service->progressTicker()->progress(), 90);
    QCOMPARE(service->progressTicker()->maxProgress(), 100);

    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QTRY_COMPARE(listeners(), 0);
    QCOMPARE(reports(progress), expected);
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("downloadAttachment(%1, 23, \"1\")").arg(accountNumber)});
}

void tst_Downloads::listenerEndsWithTheDownload_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::newRow("success") << QStringLiteral("success");
    QTest::newRow("failure") << QStringLiteral("failure");
    QTest::newRow("cancelled") << QStringLiteral("cancelled");
    QTest::newRow("refused") << QStringLiteral("refused");
}

void tst_Downloads::listenerEndsWithTheDownload()
{
    QFETCH(QString, outcome);

    if (outcome == QLatin1String("refused"))
        QVERIFY(daemon.scriptReply(QStringLiteral("downloadAttachment"), ScriptedReply::refuse()));
    QVERIFY(source().retrieveMessagePart(partOf(5, QStringLiteral("2"))));
    QStringList expected{QStringLiteral("downloadAttachment(%1, 5, \"2\")").arg(accountNumber)};

    if (outcome == QLatin1String("success")) {
        QCOMPARE(listeners(), 1);
        QVERIFY(daemon.completeRequest(1, 200));
    } else if (outcome == QLatin1String("failure")) {
        QCOMPARE(listeners(), 1);
        QVERIFY(daemon.completeRequest(1, 500));
    } else if (outcome == QLatin1String("cancelled")) {
        QCOMPARE(listeners(), 1);
        QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QString()));
        expected << QStringLiteral("abortRequest(1, 1030)");
    }
    QTRY_COMPARE(listeners(), 0);
    QVERIFY(log->hasMessaging(QStringLiteral("disconnected from path")));
    // A cancellation made before the daemon's answer aborts once the identifier is in.
    QVERIFY(daemon.waitForCalls(expected.size()));
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_Downloads::secondDownloadOfTheSamePart()
{
    const QMailMessagePart::Location location = partOf(8, QStringLiteral("1.1"));
    QVERIFY(source().retrieveMessagePart(location));
    QList<ZelProgressListener *> before = source().findChildren<ZelProgressListener *>();
    QCOMPARE(before.size(), 1);
    QPointer<ZelProgressListener> first(before.first());

    // The first listener still holds the path when the second one tries it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^server is already listening path")));
    QVERIFY(source().retrieveMessagePart(location));
    QVERIFY(first.isNull());
    QCOMPARE(listeners(), 1);

    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(daemon.completeRequest(2, 200));
    QTRY_COMPARE(listeners(), 0);
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("downloadAttachment(%1, 8, \"1.1\")").arg(accountNumber),
                                           QStringLiteral("downloadAttachment(%1, 8, \"1.1\")").arg(accountNumber)}));
}

QTEST_GUILESS_MAIN(tst_Downloads)
#include "tst_downloads.moc"
