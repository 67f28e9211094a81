#include "daemonfixture.h"
#include "logcapture.h"
#include "servedservice.h"
#include "zelservice.h"
#include "zelsource.h"

#include <asdbusinterface.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <messageserver.h>
#include <qmailfolder.h>
#include <qmailfolderkey.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString fixedOptions = QStringLiteral("SearchMailboxOptions(-1, -1, null, null, false, true, 0, 2, -1, false)");

} // namespace

// Server-side search: which folders and which text reach the daemon, the searches that end
// without a daemon call, and the bookkeeping that lets a search be aborted.
class tst_ServerSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void searchedFolders_data();
    void searchedFolders();
    void bodyTextReplacesTheFiltersText();
    void negatedConditionsAreLeftOut_data();
    void negatedConditionsAreLeftOut();
    void negationsThroughTheMessageServer_data();
    void negationsThroughTheMessageServer();
    void neverNarrowerThroughTheMessageServer_data();
    void neverNarrowerThroughTheMessageServer();
    void searchesThatNeverReachTheDaemon_data();
    void searchesThatNeverReachTheDaemon();
    void unsupportedPartsWarnOnlyWhenTheSearchRuns_data();
    void unsupportedPartsWarnOnlyWhenTheSearchRuns();
    void completionBookkeeping();
    void cancelSearch_data();
    void cancelSearch();
    void cancelOperationWithdrawsTheSearch();

private:
    QMailFolderId addFolder(const QMailAccountId &owner, const QString &name);
    ZelSource &source() { return static_cast<ZelSource &>(service->source()); }
    // The searchMailbox call as the daemon logs it, for a search without time bounds, written
    // out in full with the folder identifiers in sorted order.
    QString searchCall(const QString &text, const QList<QMailFolderId> &folders) const;
    // The one call in the log, with its folder identifiers sorted: the plugin gathers the
    // folders in a set, which has no order.
    QString loggedSearchCall();

    DaemonFixture daemon;
    std::unique_ptr<ZelService> service;
    std::unique_ptr<LogCapture> log;
    QMailAccountId account;
    QMailAccountId otherAccount;
    QMailFolderId inbox;
    QMailFolderId archive;
    QMailFolderId sent;
    QMailFolderId foreign;
};

void tst_ServerSearch::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_ServerSearch::init()
{
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(false));
    QMailStore::instance()->clearContent();
    log.reset(new LogCapture);

    for (QMailAccountId *id : {&account, &otherAccount}) {
        QMailAccount newAccount;
        QMailAccountConfiguration config;
        QVERIFY(QMailStore::instance()->addAccount(&newAccount, &config));
        *id = newAccount.id();
    }
    inbox = addFolder(account, QStringLiteral("Inbox"));
    archive = addFolder(account, QStringLiteral("Archive"));
    sent = addFolder(account, QStringLiteral("Sent"));
    foreign = addFolder(otherAccount, QStringLiteral("Elsewhere"));
    service.reset(new ZelService(account));
}

void tst_ServerSearch::cleanup()
{
    service.reset();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_ServerSearch::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

QMailFolderId tst_ServerSearch::addFolder(const QMailAccountId &owner, const QString &name)
{
    QMailFolder folder(name, QMailFolderId(), owner);
    QMailStore::instance()->addFolder(&folder);
    return folder.id();
}

namespace {

QStringList sortedQuoted(QStringList texts)
{
    texts.sort();
    for (QString &text : texts)
        text = QLatin1Char('"') + text + QLatin1Char('"');
    return texts;
}

} // namespace

QString tst_ServerSearch::searchCall(const QString &text, const QList<QMailFolderId> &folders) const
{
    QStringList texts;
    for (const QMailFolderId &folder : folders)
        texts << QString::number(folder.toULongLong());
    return QStringLiteral("searchMailbox(") + QString::number(account.toULongLong()) + QStringLiteral(", SearchQuery(\"")
        + text + QStringLiteral("\", 1, [") + sortedQuoted(texts).join(QStringLiteral(", "))
        + QStringLiteral("], invalid, invalid, null), ") + fixedOptions + QLatin1Char(')');
}

QString tst_ServerSearch::loggedSearchCall()
{
    const QStringList calls = daemon.calls();
    if (calls.size() != 1)
        return QStringLiteral("expected one call, got: ") + calls.join(QStringLiteral(" | "));
    const QRegularExpression parts(QStringLiteral("^(searchMailbox\\(.*?, \\[)([^\\]]*)(\\].*)$"));
    const QRegularExpressionMatch match = parts.match(calls.first());
    if (!match.hasMatch())
        return QStringLiteral("not a search: ") + calls.first();
    QStringList texts = match.captured(2).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    for (QString &text : texts)
        text.remove(QLatin1Char('"'));
    return match.captured(1) + sortedQuoted(texts).join(QStringLiteral(", ")) + match.captured(3);
}

void tst_ServerSearch::searchedFolders_data()
{
    QTest::addColumn<QString>("selection");
    // The form that the message server calls when the client gave a limit (0: the other form).
    QTest::addColumn<int>("limit");

    QTest::newRow("every folder of the account") << QStringLiteral("all") << 0;
    QTest::newRow("one folder") << QStringLiteral("inbox") << 0;
    QTest::newRow("all but an excluded folder") << QStringLiteral("not archive") << 0;
    QTest::newRow("folders minus a negated one") << QStringLiteral("inbox or archive, and not archive") << 0;
    QTest::newRow("the account minus a negated folder") << QStringLiteral("account and not archive") << 0;
    QTest::newRow("one folder of the account") << QStringLiteral("account and inbox") << 0;
    QTest::newRow("a list of folders") << QStringLiteral("inbox and sent") << 0;
    QTest::newRow("all but a list of folders") << QStringLiteral("neither archive nor sent") << 0;
    QTest::newRow("with a limit, every folder") << QStringLiteral("all") << 50;
    QTest::newRow("with a limit, all but an excluded folder") << QStringLiteral("not archive") << 1;
}

void tst_ServerSearch::searchedFolders()
{
    QFETCH(QString, selection);
    QFETCH(int, limit);

    QMailMessageKey filter;
    QList<QMailFolderId> expected{inbox, archive, sent};
    if (selection == QLatin1String("inbox")) {
        filter = QMailMessageKey::parentFolderId(inbox);
        expected = {inbox};
    } else if (selection == QLatin1String("not archive")) {
        filter = QMailMessageKey::parentFolderId(archive, QMailDataComparator::NotEqual);
        expected = {inbox, sent};
    } else if (selection == QLatin1String("inbox or archive, and not archive")) {
        // As QMF's operators build it: the negated key stays a sub-key of its own.
        filter = (QMailMessageKey::parentFolderId(inbox) | QMailMessageKey::parentFolderId(archive))
                 & ~QMailMessageKey::parentFolderId(archive);
        expected = {inbox};
    } else if (selection == QLatin1String("account and not archive")) {
        filter = QMailMessageKey::parentAccountId(account) & ~QMailMessageKey::parentFolderId(archive);
        expected = {inbox, sent};
    } else if (selection == QLatin1String("account and inbox")) {
        // One key, as QMF's operators flatten it, that still asks for the inbox alone.
        filter = QMailMessageKey::parentAccountId(account) & QMailMessageKey::parentFolderId(inbox);
        expected = {inbox};
    } else if (selection == QLatin1String("inbox and sent")) {
        filter = QMailMessageKey::parentFolderId(QMailFolderIdList{sent, inbox});
        expected = {inbox, sent};
    } else if (selection == QLatin1String("neither archive nor sent")) {
        filter = QMailMessageKey::parentFolderId(QMailFolderIdList{archive, sent}, QMailDataComparator::Excludes);
        expected = {inbox};
    }

    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QMailMessageSource &messageSource = source();
    if (limit > 0)
        QVERIFY(messageSource.searchMessages(filter, QStringLiteral("invoice"), quint64(limit), QMailMessageSortKey()));
    else
        QVERIFY(messageSource.searchMessages(filter, QStringLiteral("invoice"), QMailMessageSortKey()));
    QCOMPARE(loggedSearchCall(), searchCall(QStringLiteral("invoice"), expected));
    QCOMPARE(log->countMessaging({QStringLiteral("server-side search in"), QString::number(expected.size()), QStringLiteral("folders")}), 1);

    // The action ends like any request: with the daemon's completion.
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
}

void tst_ServerSearch::bodyTextReplacesTheFiltersText()
{
    const QDateTime after(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    const QMailMessageKey filter = QMailMessageKey::parentFolderId(inbox)
                                   & QMailMessageKey::subject(QStringLiteral("from the filter"), QMailDataComparator::Includes)
                                   & QMailMessageKey::receptionTimeStamp(after, QMailDataComparator::GreaterThan);
    QVERIFY(source().searchMessages(filter, QStringLiteral("from the body"), QMailMessageSortKey()));
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("searchMailbox(%1, SearchQuery(\"from the body\", 1, [\"%2\"], "
                                                         "2026-03-01T08:00:00.000Z, invalid, null), %3)")
                                              .arg(account.toULongLong())
                                              .arg(inbox.toULongLong())
                                              .arg(fixedOptions)});
    QCOMPARE(log->countMessaging({QStringLiteral("searching for messages with text"), QStringLiteral("from the body"),
                                  QStringLiteral("and received after")}), 1);
}

void tst_ServerSearch::negatedConditionsAreLeftOut_data()
{
    QTest::addColumn<QMailMessageKey>("filter");
    QTest::addColumn<QString>("property");

    const QMailMessageKey report = QMailMessageKey::subject(QStringLiteral("report"), QMailDataComparator::Includes);
    QTest::newRow("a negated text") << (report & ~QMailMessageKey::preview(QStringLiteral("draft"), QMailDataComparator::Includes))
                                    << QStringLiteral("33554432");
    QTest::newRow("a negated time") << (report & ~QMailMessageKey::receptionTimeStamp(
                                                     QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC),
                                                     QMailDataComparator::GreaterThanEqual))
                                    << QStringLiteral("512");
}

void tst_ServerSearch::negatedConditionsAreLeftOut()
{
    // Neither the negated text (which would outrank the subject) nor the negated time bound
    // reaches the daemon: searched as they stand they would find the opposite set.
    QFETCH(QMailMessageKey, filter);
    QFETCH(QString, property);
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Negated condition on property %1 left out of the search.").arg(property)));
    QVERIFY(source().searchMessages(QMailMessageKey::parentFolderId(inbox) & filter, QString(), QMailMessageSortKey()));
    QCOMPARE(loggedSearchCall(), searchCall(QStringLiteral("report"), {inbox}));
}

void tst_ServerSearch::negationsThroughTheMessageServer_data()
{
    QTest::addColumn<QString>("shape");

    QTest::newRow("the account minus a negated folder") << QStringLiteral("folder");
    QTest::newRow("a negated text beside a plain one") << QStringLiteral("text");
}

void tst_ServerSearch::negationsThroughTheMessageServer()
{
    // A client's search as QMF hands it to the plugin: keys built with QMF's operators.
    QFETCH(QString, shape);
    QMailMessageKey filter = QMailMessageKey::subject(QStringLiteral("report"), QMailDataComparator::Includes);
    QList<QMailFolderId> expected{inbox, archive, sent};
    if (shape == QLatin1String("folder")) {
        filter &= QMailMessageKey::parentAccountId(account) & ~QMailMessageKey::parentFolderId(archive);
        expected = {inbox, sent};
    } else {
        filter &= ~QMailMessageKey::preview(QStringLiteral("draft"), QMailDataComparator::Includes);
        QTest::ignoreMessage(QtWarningMsg, "Negated condition on property 33554432 left out of the search.");
    }

    service.reset();
    std::unique_ptr<MessageServer> server;
    QPointer<ZelService> served;
    QVERIFY(serveNewService(server, served, account));
    QMailSearchAction search;
    search.searchMessages(filter, QString(), QMailSearchAction::Remote);
    QVERIFY(daemon.waitForCalls(1));
    QCOMPARE(loggedSearchCall(), searchCall(QStringLiteral("report"), expected));
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(search.activity(), QMailServiceAction::Successful);
}

void tst_ServerSearch::neverNarrowerThroughTheMessageServer_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("text");

    // What the daemon's query cannot express widens the search: a part of an Or that names no
    // folder, or that gives no time bound, may match in any folder at any time.
    QTest::newRow("a folder or a text: every folder") << QStringLiteral("folder or text") << QStringLiteral("invoice");
    QTest::newRow("received after a time or not a preview: at any time")
        << QStringLiteral("time or negated") << QStringLiteral("invoice");
    // A folder key names the folders it selects in the store.
    QTest::newRow("a folder key: the folders it selects") << QStringLiteral("folder key") << QStringLiteral("report");
}

void tst_ServerSearch::neverNarrowerThroughTheMessageServer()
{
    QFETCH(QString, shape);
    QFETCH(QString, text);
    const QMailMessageKey report = QMailMessageKey::subject(QStringLiteral("report"), QMailDataComparator::Includes);
    QMailMessageKey filter;
    QString bodyText = QStringLiteral("invoice");
    QList<QMailFolderId> expected{inbox, archive, sent};
    if (shape == QLatin1String("folder or text")) {
        filter = QMailMessageKey::parentFolderId(inbox) | report;
    } else if (shape == QLatin1String("time or negated")) {
        filter = QMailMessageKey::receptionTimeStamp(QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC),
                                                     QMailDataComparator::GreaterThan)
                 | ~QMailMessageKey::preview(QStringLiteral("draft"), QMailDataComparator::Includes);
        QTest::ignoreMessage(QtWarningMsg, "Negated condition on property 33554432 left out of the search.");
    } else {
        // Archive and Sent of this account, and another account's folder that the search leaves.
        filter = QMailMessageKey::parentFolderId(QMailFolderKey::path(QStringLiteral("Archive"))
                                                 | QMailFolderKey::path(QStringLiteral("Sent"))
                                                 | QMailFolderKey::path(QStringLiteral("Elsewhere")))
                 & report;
        bodyText.clear();
        expected = {archive, sent};
    }

    service.reset();
    std::unique_ptr<MessageServer> server;
    QPointer<ZelService> served;
    QVERIFY(serveNewService(server, served, account));
    QMailSearchAction search;
    search.searchMessages(filter, bodyText, QMailSearchAction::Remote);
    QVERIFY(daemon.waitForCalls(1));
    QCOMPARE(loggedSearchCall(), searchCall(text, expected));
    QVERIFY(daemon.completeRequest(1, 200));
    QTRY_COMPARE(search.activity(), QMailServiceAction::Successful);
}

void tst_ServerSearch::searchesThatNeverReachTheDaemon_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("bodyText");
    QTest::addColumn<bool>("warnsEmptyText");

    QTest::newRow("folders of another account only") << QStringLiteral("foreign") << QStringLiteral("x") << false;
    QTest::newRow("an invalid folder") << QStringLiteral("invalid folder") << QStringLiteral("x") << false;
    QTest::newRow("folders that exclude each other") << QStringLiteral("disjoint") << QStringLiteral("x") << false;
    QTest::newRow("only a negated text") << QStringLiteral("negated text") << QString() << true;
    QTest::newRow("only a time condition") << QStringLiteral("time only") << QString() << true;
}

void tst_ServerSearch::searchesThatNeverReachTheDaemon()
{
    QFETCH(QString, kind);
    QFETCH(QString, bodyText);
    QFETCH(bool, warnsEmptyText);

    QMailMessageKey filter;
    if (kind == QLatin1String("foreign")) {
        filter = QMailMessageKey::parentFolderId(foreign);
    } else if (kind == QLatin1String("disjoint")) {
        // In the inbox or the archive, and in the sent folder: no folder is both.
        filter = (QMailMessageKey::parentFolderId(inbox) | QMailMessageKey::parentFolderId(archive))
                 & QMailMessageKey::parentFolderId(sent);
    } else if (kind == QLatin1String("negated text")) {
        // Searched as it stands, the daemon would find the messages the key leaves out.
        filter = ~QMailMessageKey::subject(QStringLiteral("draft"), QMailDataComparator::Includes);
        QTest::ignoreMessage(QtWarningMsg, "Negated condition on property 32 left out of the search.");
    } else if (kind == QLatin1String("invalid folder")) {
        // An invalid folder in the included set: no folder of the account matches it.
        filter = QMailMessageKey::parentFolderId(QMailFolderId());
    } else {
        filter = QMailMessageKey::receptionTimeStamp(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC),
                                                     QMailDataComparator::LessThan);
    }
    if (warnsEmptyText)
        QTest::ignoreMessage(QtWarningMsg, "Empty search criteria text");

    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().searchMessages(filter, bodyText, QMailMessageSortKey()));
    // Ended with success on the next pass of the event loop, never inside the call.
    QCOMPARE(completed.count(), 0);
    QVERIFY(completed.wait());
    QCOMPARE(completed.first().at(0).toBool(), true);
    if (!warnsEmptyText)
        QCOMPARE(log->countMessaging({QStringLiteral("server-side search in"), QStringLiteral(" 0 "), QStringLiteral("folders")}), 1);
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ServerSearch::unsupportedPartsWarnOnlyWhenTheSearchRuns_data()
{
    QTest::addColumn<bool>("ownFolder");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("a search that runs warns") << true << QStringList{QStringLiteral("searchMailbox")};
    QTest::newRow("a search in no folder stays quiet") << false << QStringList();
}

void tst_ServerSearch::unsupportedPartsWarnOnlyWhenTheSearchRuns()
{
    QFETCH(bool, ownFolder);
    QFETCH(QStringList, calls);

    // The read flag is a property the daemon's search cannot be given.
    const QMailMessageKey filter =
        QMailMessageKey::parentFolderId(ownFolder ? inbox : foreign) & QMailMessageKey::status(QMailMessage::Read);
    QVERIFY(source().searchMessages(filter, QStringLiteral("invoice"), QMailMessageSortKey()));

    const QString unsupported = QStringLiteral("Property 128 still not handled for search.");
    QCOMPARE(log->warnings().count(unsupported), ownFolder ? 1 : 0);
    QStringList made = daemon.calls();
    for (QString &call : made)
        call = call.section(QLatin1Char('('), 0, 0);
    QCOMPARE(made, calls);
}

void tst_ServerSearch::completionBookkeeping()
{
    QVERIFY(daemon.scriptReply(QStringLiteral("searchMailbox"), ScriptedReply::id(7)));
    QVERIFY(source().searchMessages(QMailMessageKey::parentFolderId(inbox), QStringLiteral("x"), QMailMessageSortKey()));
    QCOMPARE(loggedSearchCall(), searchCall(QStringLiteral("x"), {inbox}));
    QSignalSpy relayed(service->daemonInterface(),
                       SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));

    // Another account's completion passes silently; this account's for another search is logged.
    QVERIFY(daemon.emitSearchMailboxCompleted(200, otherAccount.toULongLong(), {}, 7));
    QVERIFY(daemon.emitSearchMailboxCompleted(200, account.toULongLong(), {}, 8));
    QTRY_COMPARE(relayed.count(), 2);
    QCOMPARE(log->countMessaging({QStringLiteral("Search in mailbox COMPLETED signal received for the account")}), 1);

    // Still the outstanding search: a cancel aborts it.
    QVERIFY(source().cancelSearch());
    QVERIFY(daemon.waitForCalls(2));

    QVERIFY(daemon.emitSearchMailboxCompleted(200, account.toULongLong(), {}, 7));
    QTRY_COMPARE(relayed.count(), 3);
    // Finished now: nothing is left to abort. An abort would be sent without waiting for the
    // answer; the round trip behind it on the same connection finds it in the log.
    QVERIFY(source().cancelSearch());
    QVERIFY(daemon.roundTrip());
    ZEL_COMPARE_CALLS(daemon, (QStringList{searchCall(QStringLiteral("x"), {inbox}), QStringLiteral("abortRequest(7, 1030)")}));
}

void tst_ServerSearch::cancelSearch_data()
{
    QTest::addColumn<int>("searchId"); // -1: no search made
    QTest::addColumn<int>("aborts");

    QTest::newRow("right after construction") << -1 << 0;
    QTest::newRow("search 7, cancelled twice") << 7 << 2;
    QTest::newRow("search 0 is a real search") << 0 << 1;
}

void tst_ServerSearch::cancelSearch()
{
    QFETCH(int, searchId);
    QFETCH(int, aborts);

    QStringList expected;
    if (searchId >= 0) {
        QVERIFY(daemon.scriptReply(QStringLiteral("searchMailbox"), ScriptedReply::id(searchId)));
        QVERIFY(source().searchMessages(QMailMessageKey::parentFolderId(inbox), QStringLiteral("x"),
                                        QMailMessageSortKey()));
        QVERIFY(daemon.waitForCalls(1));
        // The daemon's answer with the identifier has been heard.
        QVERIFY(daemon.roundTrip());
        expected << searchCall(QStringLiteral("x"), {inbox});
    }
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    for (int i = 0; i < qMax(aborts, 1); ++i) {
        QVERIFY(source().cancelSearch());
        if (i < aborts)
            expected << QStringLiteral("abortRequest(%1, 1030)").arg(searchId);
    }
    // Every cancel completes, on the next pass of the event loop.
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE(completed.count(), qMax(aborts, 1));
    QVERIFY(daemon.waitForCalls(expected.size()));
    ZEL_COMPARE_CALLS(daemon, expected);
}

// How QMF's servers cancel a remote search: at the service, never through cancelSearch().
void tst_ServerSearch::cancelOperationWithdrawsTheSearch()
{
    QVERIFY(daemon.scriptReply(QStringLiteral("searchMailbox"), ScriptedReply::id(7)));
    QVERIFY(source().searchMessages(QMailMessageKey::parentFolderId(inbox), QStringLiteral("x"), QMailMessageSortKey()));
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(service->isWorking());
    QSignalSpy status(service.get(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QStringLiteral("Cancelled by user")));
    QVERIFY(!service->isWorking());
    QCOMPARE(status.count(), 1);
    const QMailServiceAction::Status reported = status.first().at(0).value<QMailServiceAction::Status>();
    QCOMPARE(reported.errorCode, QMailServiceAction::Status::ErrCancel);
    QCOMPARE(reported.text, QStringLiteral("Operation cancelled."));

    // No identifier is remembered: a later cancelSearch() aborts nothing (and completes on the
    // next pass of the event loop).
    QSignalSpy completed(service.get(), SIGNAL(actionCompleted(bool)));
    QVERIFY(source().cancelSearch());
    QVERIFY(daemon.roundTrip());
    QTRY_COMPARE(completed.count(), 1);

    // Nothing is left waiting: the next search's completion alone completes its action.
    QVERIFY(daemon.scriptReply(QStringLiteral("searchMailbox"), ScriptedReply::id(8)));
    QVERIFY(source().searchMessages(QMailMessageKey::parentFolderId(inbox), QStringLiteral("y"), QMailMessageSortKey()));
    QVERIFY(daemon.completeRequest(8, 200));
    QTRY_COMPARE(completed.count(), 2);
    QCOMPARE(completed.last().at(0).toBool(), true);
    ZEL_COMPARE_CALLS(daemon, (QStringList{searchCall(QStringLiteral("x"), {inbox}), QStringLiteral("abortRequest(7, 1030)"),
                               searchCall(QStringLiteral("y"), {inbox})}));
}

QTEST_GUILESS_MAIN(tst_ServerSearch)
#include "tst_serversearch.moc"
