/*
 * Builds QMF message keys, runs translateSearchKey() on them and compares the text, priority,
 * interval, warnings and folder lists that come back with the values in data tables. The tables
 * name folders and accounts by number, which holds because init() refills the store in a fixed
 * order before each row. Keys come from QMF's own builders and operators, or from tree() for
 * shapes those do not make. The criteria tests capture the log while the translation reports what
 * it left out; the folder tests compare lists as strings made by describe(). The last test nests a
 * key 200000 levels deep, then translates and frees it.
 */
#include "logcapture.h"
#include "searchcriteria.h"

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailfolderkey.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QByteArray>
#include <QDataStream>
#include <QDateTime>
#include <QTest>

#include <algorithm>

namespace {

// The store hands out ids from 1 upwards after clearContent(), in the order init() adds the
// objects, so the data tables can name folders before they exist.
enum AccountNumber { AccountA = 1, AccountB };
// Account A: Inbox with Projects below it and Archive below that, and an Outbox; account B: Inbox.
enum FolderNumber { InboxA = 1, ProjectsA, ArchiveA, OutboxA, InboxB };

typedef QMailMessageKey::ArgumentType Argument;
// The type of the folder columns. A name without a comma or template brackets passes through
// addColumn and QFETCH as it is, and describe() has an overload for it.
typedef QList<int> Numbers;

QMailFolderId folder(int number)
{
    return QMailFolderId(quint64(number));
}

QMailAccountId account(int number)
{
    return QMailAccountId(quint64(number));
}

// A fixed moment in UTC, so that shifting it by seconds or days gives the same result in any time
// zone. u lies two days later, which leaves room for bounds an hour inside either end: t + 3600 s
// is still before u - 3600 s.
const QDateTime t(QDate(2021, 3, 14), QTime(9, 26, 53), Qt::UTC);
const QDateTime u = t.addDays(2);
// An invalid time, which the tables use in two ways: as the expected value of an interval side
// that is open, and as a bad value to build a key from.
const QDateTime none;

// QMF has separate enum types for relations (less, greater) and for equality, so received() needs
// an overload for each and the comparator passed picks the right one.
QMailMessageKey received(const QDateTime &when, QMailDataComparator::RelationComparator cmp)
{
    return QMailMessageKey::receptionTimeStamp(when, cmp);
}

QMailMessageKey received(const QDateTime &when, QMailDataComparator::EqualityComparator cmp)
{
    return QMailMessageKey::receptionTimeStamp(when, cmp);
}

// The builders are overloaded on value and comparator type. The parameter type spelled out here
// selects the overload for one text with an inclusion comparator, so callers can pass just the
// builder's name.
QMailMessageKey includes(QMailMessageKey (*builder)(const QString &, QMailDataComparator::InclusionComparator),
                         const QString &text)
{
    return builder(text, QMailDataComparator::Includes);
}

// Trees that the builders and operators never make (a None combiner over several parts, an
// argument with no value or several): written in the key's stream form and read back.
QMailMessageKey tree(QMailKey::Combiner combiner, bool negated, const QList<Argument> &arguments,
                     const QList<QMailMessageKey> &subKeys = QList<QMailMessageKey>())
{
    QByteArray bytes;
    {
        // The order written here has to be the one QMailMessageKey reads: combiner, negation,
        // argument count, then property, comparator and values of each argument, then the sub-key
        // count and the sub-keys. The block ends the writing stream before a second one reads the
        // bytes.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << qint32(combiner) << negated << qint32(arguments.size());
        for (const Argument &argument : arguments)
            out << qint32(argument.property) << qint32(argument.op) << argument.valueList;
        out << qint32(subKeys.size());
        for (const QMailMessageKey &subKey : subKeys)
            out << subKey;
    }
    QDataStream in(bytes);
    QMailMessageKey key;
    in >> key;
    // A stream that reads without error could still give another tree, for example if the fields
    // were taken in a different order. Comparing the parts one by one keeps a table row from
    // testing a key other than the one it spells out.
    const bool rebuilt = in.status() == QDataStream::Ok && key.combiner() == combiner
        && key.isNegated() == negated && key.arguments() == arguments && key.subKeys() == subKeys;
    // Called directly because QVERIFY returns without a value on failure, which does not compile
    // in a function that returns a key. A mismatch is recorded as a test failure, and the key is
    // still returned.
    QTest::qVerify(rebuilt, "tree()", "the key's stream form rebuilds the tree", __FILE__, __LINE__);
    return key;
}

// Takes the list by value because it sorts its own copy. Duplicates stay: 3, 1, 3 gives {1,3,3},
// and an empty list gives {}.
QString describe(QList<quint64> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    QStringList texts;
    for (quint64 number : numbers)
        texts.append(QString::number(number));
    return QLatin1Char('{') + texts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// The translation's folders come in ascending order without duplicates: described as they come,
// so that a list out of order or with a folder twice shows.
QString describe(const QVector<QMailFolderId> &folders)
{
    QStringList texts;
    for (const QMailFolderId &id : folders)
        texts.append(QString::number(id.toULongLong()));
    return QLatin1Char('{') + texts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// Describes the expected side. It goes through the sorting overload, so a row may name its folders
// in any order, while the translation's own list is described unsorted and has to be in order
// already.
QString describe(const Numbers &folders)
{
    QList<quint64> numbers;
    for (int number : folders)
        numbers.append(quint64(number));
    return describe(numbers);
}

// Warnings are compared as whole strings, so this text and the one below must match the
// translation's wording to the letter.
const QString noCombiner = QStringLiteral("Attempting to combine more than thing, without a combiner?");
const QString statusNotHandled = QStringLiteral("Property 128 still not handled for search.");

} // namespace

// How a QMF search key is reduced to what the daemon's mailbox search takes: one text, one
// reception-time interval and a folder selection.
class tst_SearchKeyTranslation : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // QTest finds a test's table by name, as the slot with _data added, so the two have to be
    // renamed together. Tests run in the order they are declared here.
    void argumentTranslation_data();
    void argumentTranslation();
    void combination_data();
    void combination();
    void combineWithoutUsableCombiner_data();
    void combineWithoutUsableCombiner();
    void folderSelection_data();
    void folderSelection();
    void folderRestriction_data();
    void folderRestriction();
    void deepKeysNeedNoCallStack();

private:
    void addCriteriaColumns();
    void compareCriteriaOfKey();
};

// QTest calls this before each data row, not just once per test, so every row starts from the same
// two accounts and five folders with the same ids. A failed check here keeps the row's test
// function from running.
void tst_SearchKeyTranslation::init()
{
    QMailStore *store = QMailStore::instance();
    // Has to come before anything is added: it empties the store and starts the ids at 1 again.
    // Without it the second row's folders would no longer have the numbers the enums give them.
    store->clearContent();

    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B")}) {
        QMailAccount mailAccount;
        mailAccount.setName(name);
        QMailAccountConfiguration config;
        QVERIFY(store->addAccount(&mailAccount, &config));
    }

    // Parent 0 stands for a top-level folder, which is free to use since ids start at 1. The
    // result is returned rather than checked inside, because a QVERIFY in the lambda would leave
    // the lambda alone and init() would carry on.
    const auto addFolder = [store](const QString &path, int parent, int accountNumber) {
        QMailFolder mailFolder(path, parent ? folder(parent) : QMailFolderId(), account(accountNumber));
        return store->addFolder(&mailFolder);
    };
    // The order of these calls is what gives the folders their FolderNumber values, 1 to 5. A
    // parent also has to be added before its child, since the child names it by id.
    QVERIFY(addFolder(QStringLiteral("Inbox"), 0, AccountA));
    QVERIFY(addFolder(QStringLiteral("Inbox/Projects"), InboxA, AccountA));
    QVERIFY(addFolder(QStringLiteral("Inbox/Projects/Archive"), ProjectsA, AccountA));
    QVERIFY(addFolder(QStringLiteral("Outbox"), 0, AccountA));
    QVERIFY(addFolder(QStringLiteral("Inbox"), 0, AccountB));
    // InboxB is the last enumerator, so its value 5 is also the number of folders. A mismatch
    // shows folders left from an earlier row or an enum that no longer fits the calls above. The
    // order itself is not checked here.
    QCOMPARE(store->countFolders(), int(InboxB));
}

// Adds the columns that hold the expected criteria. Rows are filled in column order, so a table
// adds its own columns first and calls this afterwards, and each row ends with text, priority,
// start, end and warnings. A priority of -1 goes with an empty text and means no text criterion.
void tst_SearchKeyTranslation::addCriteriaColumns()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<QStringList>("warnings");
}

// Keys with little or no combining, to pin down what a single condition turns into.
// combination_data() builds on these results.
void tst_SearchKeyTranslation::argumentTranslation_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    addCriteriaColumns();

    const QStringList quiet;

    // The property decides the priority of the text: preview 4, subject 3, sender 2, recipients 1.
    // The search takes one text, so these numbers settle which one survives when a key holds
    // several.
    QTest::newRow("preview includes") << includes(QMailMessageKey::preview, QStringLiteral("budget"))
                                      << QStringLiteral("budget") << 4 << none << none << quiet;
    QTest::newRow("subject includes") << includes(QMailMessageKey::subject, QStringLiteral("quarterly report"))
                                      << QStringLiteral("quarterly report") << 3 << none << none << quiet;
    QTest::newRow("sender includes") << includes(QMailMessageKey::sender, QStringLiteral("alice@example.com"))
                                     << QStringLiteral("alice@example.com") << 2 << none << none << quiet;
    QTest::newRow("recipients includes") << includes(QMailMessageKey::recipients, QStringLiteral("bob@example.com"))
                                         << QStringLiteral("bob@example.com") << 1 << none << none << quiet;
    // An empty text gives priority -1 rather than the subject's 3. With 3 it would displace a real
    // text of lower priority when the two are combined.
    QTest::newRow("subject includes an empty text") << includes(QMailMessageKey::subject, QString()) << QString()
                                                    << -1 << none << none << quiet;
    // Without a comparator subject() asks for equality, which the translation reports instead of
    // treating it as a search for the text. The two spaces before 32 belong to the expected
    // message.
    QTest::newRow("subject equal is unsupported")
        << QMailMessageKey::subject(QStringLiteral("report")) << QString() << -1 << none << none
        << QStringList{QStringLiteral("Unsupported comparer 4 for property  32")};
    QTest::newRow("recipients excludes is unsupported")
        << QMailMessageKey::recipients(QStringLiteral("bob"), QMailDataComparator::Excludes) << QString() << -1
        << none << none << QStringList{QStringLiteral("Unsupported comparer 7 for property  16")};

    // Both ends of the interval are exclusive and count in whole seconds. A strict comparison
    // therefore passes its time on unchanged, while one that includes the time moves the bound a
    // second outwards: at or before 09:26:53 becomes an end of 09:26:54.
    QTest::newRow("received before") << received(t, QMailDataComparator::LessThan) << QString() << -1 << none << t
                                     << quiet;
    QTest::newRow("received at or before") << received(t, QMailDataComparator::LessThanEqual) << QString() << -1
                                           << none << t.addSecs(1) << quiet;
    QTest::newRow("received after") << received(t, QMailDataComparator::GreaterThan) << QString() << -1 << t << none
                                    << quiet;
    // The inclusive case on the other side: at or after 09:26:53 becomes a start of 09:26:52, so
    // that a message received at exactly 09:26:53 is still found.
    QTest::newRow("received at or after") << received(t, QMailDataComparator::GreaterThanEqual) << QString() << -1
                                          << t.addSecs(-1) << none << quiet;
    // Equality sets both bounds, 09:26:52 and 09:26:54, and between them lies just the one whole
    // second 09:26:53.
    QTest::newRow("received at") << received(t, QMailDataComparator::Equal) << QString() << -1 << t.addSecs(-1)
                                 << t.addSecs(1) << quiet;
    // One interval cannot leave out a single moment, so the condition gives no bound at all.
    // Unlike the unsupported comparators on texts, it gives no warning either.
    QTest::newRow("received not at is dropped silently")
        << received(t, QMailDataComparator::NotEqual) << QString() << -1 << none << none << quiet;
    // An invalid time must leave the side open. The row after this one checks the same for
    // equality, which would otherwise set both sides.
    QTest::newRow("received after an invalid time") << received(none, QMailDataComparator::GreaterThan) << QString()
                                                    << -1 << none << none << quiet;
    QTest::newRow("received at an invalid time") << received(none, QMailDataComparator::Equal) << QString() << -1
                                                 << none << none << quiet;

    QTest::newRow("time stamp is not handled")
        << QMailMessageKey::timeStamp(t, QMailDataComparator::GreaterThan) << QString() << -1 << none << none
        << QStringList{QStringLiteral("Property 64 still not handled for search.")};
    QTest::newRow("status is not handled") << QMailMessageKey::status(QMailMessage::Read) << QString() << -1 << none
                                           << none << QStringList{statusNotHandled};
    // These properties have no text or bound to give, and they must not be reported as unhandled
    // either, since they take effect through the folder lists of the same translation.
    QTest::newRow("folder properties are left to the folder selection")
        << (QMailMessageKey::parentFolderId(folder(ProjectsA)) & QMailMessageKey::parentAccountId(account(AccountA))
            & QMailMessageKey::ancestorFolderIds(folder(InboxA)))
        << QString() << -1 << none << none << quiet;

    // The search can look for a text but not for its absence, so a negated text is dropped with a
    // warning. Searching for alpha here would return the very messages the key rules out.
    const QStringList negatedSubject{QStringLiteral("Negated condition on property 32 left out of the search.")};
    QTest::newRow("a negated subject is left out")
        << ~includes(QMailMessageKey::subject, QStringLiteral("alpha")) << QString() << -1 << none << none
        << negatedSubject;
    // The negation of the whole and that of its sub-key cancel out: not (not alpha) is alpha. So
    // the text stays and nothing is reported, which shows that negation is followed down the tree
    // and not judged at each key alone.
    QTest::newRow("a negation of a negation keeps the text")
        << tree(QMailKey::And, true, {}, {~includes(QMailMessageKey::subject, QStringLiteral("alpha"))})
        << QStringLiteral("alpha") << 3 << none << none << quiet;
    QTest::newRow("of texts, only the first value counts")
        << tree(QMailKey::None, false,
                {Argument({QStringLiteral("first"), QStringLiteral("second")}, QMailMessageKey::Subject,
                          QMailKey::Includes)})
        << QStringLiteral("first") << 3 << none << none << quiet;
    // An empty value list has no first element to read. Both a time and a text have to come
    // through that as no criterion, without a warning.
    QTest::newRow("arguments without a value give nothing")
        << tree(QMailKey::None, false,
                {Argument(QVariantList(), QMailMessageKey::ReceptionTimeStamp, QMailKey::GreaterThan),
                 Argument(QVariantList(), QMailMessageKey::Subject, QMailKey::Includes)})
        << QString() << -1 << none << none << quiet;
}

void tst_SearchKeyTranslation::argumentTranslation()
{
    compareCriteriaOfKey();
}

// The body shared by the two tests whose tables have a key column. QFETCH and QTEST look up the
// current row by column name, so they work in a helper too. On failure they return from here
// alone, so the callers do nothing after the call.
void tst_SearchKeyTranslation::compareCriteriaOfKey()
{
    QFETCH(QMailMessageKey, key);

    // Has to exist before the translation runs, so that it captures whatever is logged from here
    // on. Translating alone logs nothing; the warnings come from reportUnsupported(), and without
    // that call the warnings column would compare with an empty list.
    LogCapture log;
    const SearchKeyTranslation translation = translateSearchKey(key);
    translation.reportUnsupported();
    const SearchCriteria &criteria = translation.criteria;

    QTEST(criteria.text, "text");
    QTEST(criteria.textPriority, "priority");
    QTEST(criteria.interval.start, "start");
    QTEST(criteria.interval.end, "end");
    QTEST(log.warnings(), "warnings");
}

void tst_SearchKeyTranslation::combination_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    addCriteriaColumns();

    const QStringList quiet;
    // The texts used in the rows below have known priorities: alpha 3, bob 2, body 4 and
    // argumentText 3. alpha and argumentText tie on purpose, as do the subjects named first and
    // second.
    const QMailMessageKey alpha = includes(QMailMessageKey::subject, QStringLiteral("alpha"));
    const QMailMessageKey bob = includes(QMailMessageKey::sender, QStringLiteral("bob"));
    const QMailMessageKey body = includes(QMailMessageKey::preview, QStringLiteral("body"));
    const Argument argumentText(QMailMessageKey::Subject, QMailKey::Includes, QStringLiteral("argument"));

    // Two texts cannot both be searched for, so the higher priority wins: alpha with 3 over bob
    // with 2. The next row swaps them to show that position does not matter while priorities
    // differ.
    QTest::newRow("and: subject beats sender") << (alpha & bob) << QStringLiteral("alpha") << 3 << none << none
                                               << quiet;
    QTest::newRow("and: subject after sender still wins") << (bob & alpha) << QStringLiteral("alpha") << 3 << none
                                                          << none << quiet;
    QTest::newRow("or: preview beats recipients")
        << (includes(QMailMessageKey::recipients, QStringLiteral("xavier")) | body) << QStringLiteral("body") << 4
        << none << none << quiet;
    QTest::newRow("and: equal priority keeps the first")
        << (includes(QMailMessageKey::subject, QStringLiteral("first"))
            & includes(QMailMessageKey::subject, QStringLiteral("second")))
        << QStringLiteral("first") << 3 << none << none << quiet;
    // The empty subject comes first and would have priority 3, but it does not count as a text, so
    // bob is taken with 2.
    QTest::newRow("and: an empty text is no criterion")
        << (includes(QMailMessageKey::subject, QString()) & bob) << QStringLiteral("bob") << 2 << none << none
        << quiet;
    // A key's own arguments are looked at before its sub-keys. At equal priority, 3 against 3, the
    // one met first stays, so the argument wins.
    QTest::newRow("and: argument text beats sub-key text of equal priority")
        << tree(QMailKey::And, false, {argumentText}, {includes(QMailMessageKey::subject, QStringLiteral("sub-key"))})
        << QStringLiteral("argument") << 3 << none << none << quiet;
    // Sub-keys are met in their order, however deep each one holds its text.
    const QMailMessageKey first = includes(QMailMessageKey::subject, QStringLiteral("first"));
    const QMailMessageKey second = includes(QMailMessageKey::subject, QStringLiteral("second"));
    QTest::newRow("or: equal priority in sibling sub-keys keeps the first")
        << tree(QMailKey::Or, false, {}, {first, second}) << QStringLiteral("first") << 3 << none << none << quiet;
    // The text named first sits three levels down and the one named second two levels down. A walk
    // that went through the tree level by level would meet second before first and keep the wrong
    // one of the two.
    QTest::newRow("and: equal priority keeps the first sub-key's, nested deeper than the second's")
        << tree(QMailKey::And, false, {},
                {tree(QMailKey::Or, false, {}, {tree(QMailKey::And, false, {}, {first, bob}), bob}),
                 tree(QMailKey::Or, false, {}, {second, bob})})
        << QStringLiteral("first") << 3 << none << none << quiet;
    QTest::newRow("and: sub-key text of higher priority beats argument text")
        << tree(QMailKey::And, false, {argumentText}, {body}) << QStringLiteral("body") << 4 << none << none << quiet;

    // The two bounds concern different sides, so And takes both: start t - 1 s from the first part
    // and end u from the second.
    QTest::newRow("and: inclusive lower and exclusive upper bound")
        << (received(t, QMailDataComparator::GreaterThanEqual) & received(u, QMailDataComparator::LessThan))
        << QString() << -1 << t.addSecs(-1) << u << quiet;
    // Under Or, a side that one part leaves open stays open: kept, the bounds below would
    // describe the messages between t and u, or, the other way round, none at all.
    QTest::newRow("or: one-sided bounds on either side leave both open")
        << (received(t, QMailDataComparator::GreaterThanEqual) | received(u, QMailDataComparator::LessThan))
        << QString() << -1 << none << none << quiet;
    QTest::newRow("or: before the earlier or after the later time is not the time between")
        << (received(t, QMailDataComparator::LessThan) | received(u, QMailDataComparator::GreaterThan))
        << QString() << -1 << none << none << quiet;

    // The narrower bound comes first on one side and last on the other, so neither "keep the
    // first" nor "take the last" passes for both combiners.
    const QMailMessageKey lateStart = received(t.addSecs(3600), QMailDataComparator::GreaterThan);
    const QMailMessageKey earlyStart = received(t, QMailDataComparator::GreaterThan);
    const QMailMessageKey earlyEnd = received(u.addSecs(-3600), QMailDataComparator::LessThan);
    const QMailMessageKey lateEnd = received(u, QMailDataComparator::LessThan);
    // And narrows: of the starts t + 1 h and t it keeps the later, of the ends u and u - 1 h the
    // earlier. The interval runs from 10:26:53 on the 14th to 08:26:53 on the 16th.
    QTest::newRow("and: later start and earlier end") << (lateStart & earlyStart & lateEnd & earlyEnd) << QString()
                                                      << -1 << t.addSecs(3600) << u.addSecs(-3600) << quiet;
    // Or widens: of the starts t + 1 h and t it keeps the earlier, of the ends u and u - 1 h the
    // later. This works since both parts have a bound on both sides.
    QTest::newRow("or: earlier start and later end")
        << ((lateStart & lateEnd) | (earlyStart & earlyEnd)) << QString() << -1 << t << u << quiet;
    QTest::newRow("or: the earlier of two starts") << (lateStart | earlyStart) << QString() << -1 << t << none
                                                   << quiet;
    // The sides are judged apart. Both parts have a start, so the earlier one, t, holds. The
    // second part has no end, so messages after u may match as well and the end has to open.
    QTest::newRow("or: a part without an end leaves the end open")
        << ((lateStart & lateEnd) | earlyStart) << QString() << -1 << t << none << quiet;

    QTest::newRow("and: text and interval merge") << (alpha & earlyStart) << QStringLiteral("alpha") << 3 << t
                                                  << none << quiet;
    // Each And is reduced first, then the Or joins the results: body with 4 beats alpha with 3,
    // the start is the earlier of t and t + 1 h, and the end the later of u - 1 h and u.
    QTest::newRow("or of and-combined sub-keys")
        << ((alpha & earlyStart & earlyEnd) | (body & lateStart & lateEnd)) << QStringLiteral("body") << 4 << t << u
        << quiet;
    QTest::newRow("or: a text at any time leaves the interval open")
        << ((alpha & earlyStart) | body) << QStringLiteral("body") << 4 << none << none << quiet;
    // Under Or, a part that gives no criterion may match any message: what the other parts
    // give would search fewer messages than the key selects.
    QTest::newRow("or: a folder beside a text leaves the text open")
        << (QMailMessageKey::parentFolderId(folder(InboxA)) | alpha) << QString() << -1 << none << none << quiet;
    // Text and interval are also judged apart. The second part has no text, so alpha is dropped,
    // but both parts start at t, so that bound is sure for the whole key.
    QTest::newRow("or: a time without a text leaves the text open, the bound stays")
        << ((alpha & earlyStart) | earlyStart) << QString() << -1 << t << none << quiet;
    QTest::newRow("or: a negated part leaves the lower bound open")
        << (earlyStart | ~includes(QMailMessageKey::preview, QStringLiteral("x"))) << QString() << -1 << none
        << none << QStringList{QStringLiteral("Negated condition on property 33554432 left out of the search.")};
    QTest::newRow("or: an unsupported part leaves text and interval open")
        << ((alpha & earlyStart & earlyEnd) | QMailMessageKey::status(QMailMessage::Read)) << QString() << -1 << none
        << none << QStringList{statusNotHandled};
    // A condition without a value counts as a part that may match any message. Skipping it as if
    // it were not there would leave alpha and t in place and narrow the search.
    QTest::newRow("or: a part without a value leaves text and interval open")
        << tree(QMailKey::Or, false, {Argument(QVariantList(), QMailMessageKey::Subject, QMailKey::Includes)},
                {alpha & earlyStart})
        << QString() << -1 << none << none << quiet;
    // Under And, leaving a condition out can only widen the result, so the folder and the
    // unsupported status do not disturb alpha and t. The same parts under Or would clear both.
    QTest::newRow("and: a part without a criterion leaves the others as they are")
        << (QMailMessageKey::parentFolderId(folder(InboxA)) & alpha & QMailMessageKey::status(QMailMessage::Read) & earlyStart)
        << QStringLiteral("alpha") << 3 << t << none << QStringList{statusNotHandled};
    // A negation turns And into Or and the other way round: ~(~a & b) asks for a | ~b.
    QTest::newRow("negated and: a folder beside the text leaves the text open")
        << ~(~alpha & QMailMessageKey::parentFolderId(folder(InboxA))) << QString() << -1 << none << none << quiet;
    // Not (not A or not B) is A and B, so the bounds are joined as under And, start t and end u -
    // 1 h, and no negation is left to warn about.
    QTest::newRow("negated or: the bounds of both parts hold")
        << ~(~earlyStart | ~earlyEnd) << QString() << -1 << t << u.addSecs(-3600) << quiet;
    // The negated bound is not turned into its opposite, at or before t. It is dropped with a
    // warning, and alpha, which it is and-combined with, stays.
    QTest::newRow("and: a negated time sub-key is left out")
        << (alpha & ~earlyStart) << QStringLiteral("alpha") << 3 << none << none
        << QStringList{QStringLiteral("Negated condition on property 512 left out of the search.")};

    // With no combiner there is no telling whether both texts or either is meant, so neither is
    // used. One warning stands for the whole key, not one for each argument.
    QTest::newRow("none: several arguments")
        << tree(QMailKey::None, false,
                {argumentText, Argument(QMailMessageKey::Sender, QMailKey::Includes, QStringLiteral("bob"))})
        << QString() << -1 << none << none << QStringList{noCombiner};
    QTest::newRow("none: several sub-keys") << tree(QMailKey::None, false, {}, {alpha, earlyStart}) << QString() << -1
                                            << none << none << QStringList{noCombiner};
    // The Or's unsupported part may match any message, so no text is left to search for.
    QTest::newRow("warnings in the order of the sub-keys")
        << tree(QMailKey::And, false, {},
                {tree(QMailKey::Or, false, {}, {QMailMessageKey::status(QMailMessage::Read), alpha}),
                 tree(QMailKey::None, false, {}, {bob, body})})
        << QString() << -1 << none << none << QStringList{statusNotHandled, noCombiner};
    // What counts is the number of criteria left, not of sub-keys. Status and the not-equal time
    // give none, so alpha remains alone, needs no combiner and passes through. The status is still
    // reported, the missing combiner is not.
    QTest::newRow("none: one sub-key left after the unsupported ones")
        << tree(QMailKey::None, false, {},
                {alpha, QMailMessageKey::status(QMailMessage::Read), received(t, QMailDataComparator::NotEqual)})
        << QStringLiteral("alpha") << 3 << none << none << QStringList{statusNotHandled};
}

void tst_SearchKeyTranslation::combination()
{
    compareCriteriaOfKey();
}

// Covers how many criteria can be joined when there is none, one or more of them. The count says
// how many keys of the test's pool become sub-keys.
void tst_SearchKeyTranslation::combineWithoutUsableCombiner_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("combiner");
    addCriteriaColumns();

    const QStringList quiet;

    QTest::newRow("nothing to combine") << 0 << int(QMailKey::And) << QString() << -1 << none << none << quiet;
    // A single criterion needs no combiner, so text, priority and end all pass unchanged. The next
    // row adds a second one, and everything is dropped.
    QTest::newRow("none passes one criterion on") << 1 << int(QMailKey::None) << QStringLiteral("alpha") << 3 << none
                                                  << u << quiet;
    QTest::newRow("none with two criteria") << 2 << int(QMailKey::None) << QString() << -1 << none << none
                                            << QStringList{noCombiner};
}

void tst_SearchKeyTranslation::combineWithoutUsableCombiner()
{
    QFETCH(int, count);
    QFETCH(int, combiner);

    // Sub-keys whose criteria are a text with a bound, so that passing one on unchanged shows in
    // both, and a bound alone.
    const QList<QMailMessageKey> pool{
        includes(QMailMessageKey::subject, QStringLiteral("alpha")) & QMailMessageKey::receptionTimeStamp(u, QMailDataComparator::LessThan),
        QMailMessageKey::receptionTimeStamp(t, QMailDataComparator::GreaterThan)};
    // mid() takes the first keys of the pool: 0 gives an empty list, 1 the text with its bound, 2
    // both keys. The table holds the combiner as an int, so it is cast back here.
    const QMailMessageKey key = tree(QMailKey::Combiner(combiner), false, {}, pool.mid(0, count));

    LogCapture log;
    const SearchKeyTranslation translation = translateSearchKey(key);
    translation.reportUnsupported();
    const SearchCriteria &criteria = translation.criteria;

    QTEST(criteria.text, "text");
    QTEST(criteria.textPriority, "priority");
    QTEST(criteria.interval.start, "start");
    QTEST(criteria.interval.end, "end");
    QTEST(log.warnings(), "warnings");
}

// An empty included list is ambiguous in this table: it may mean that any folder will do or that
// none does. folderRestriction_data() has the rows that tell these apart. The expected numbers are
// the store ids that init() brings about.
void tst_SearchKeyTranslation::folderSelection_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    QTest::addColumn<Numbers>("included");
    QTest::addColumn<Numbers>("excluded");

    const QMailMessageKey inbox = QMailMessageKey::parentFolderId(folder(InboxA));
    const QMailMessageKey projects = QMailMessageKey::parentFolderId(folder(ProjectsA));
    const QMailMessageKey outbox = QMailMessageKey::parentFolderId(folder(OutboxA));
    const QMailMessageKey notProjects = QMailMessageKey::parentFolderId(folder(ProjectsA), QMailDataComparator::NotEqual);

    QTest::newRow("parent folder equal") << projects << Numbers{ProjectsA} << Numbers{};
    QTest::newRow("parent folder not equal") << notProjects << Numbers{} << Numbers{ProjectsA};
    // Negation swaps the two lists: not equal to folder 2 excludes it, and the next row's negated
    // not-equal includes it again.
    QTest::newRow("negated parent folder equal") << ~projects << Numbers{} << Numbers{ProjectsA};
    QTest::newRow("negated parent folder not equal") << ~notProjects << Numbers{ProjectsA} << Numbers{};
    // QMF's list builders put the whole list into one argument.
    QTest::newRow("parent folder list: every folder counts")
        << QMailMessageKey::parentFolderId(QMailFolderIdList{folder(OutboxA), folder(InboxA)})
        << Numbers{InboxA, OutboxA} << Numbers{};
    QTest::newRow("parent folder list excluded: every folder is left out")
        << QMailMessageKey::parentFolderId(QMailFolderIdList{folder(OutboxA), folder(InboxA)},
                                           QMailDataComparator::Excludes)
        << Numbers{} << Numbers{InboxA, OutboxA};
    // An account is replaced by its folders. B is named first, but the result runs by folder id,
    // so B's folder 5 comes last.
    QTest::newRow("parent account list: the folders of every account")
        << QMailMessageKey::parentAccountId(QMailAccountIdList{account(AccountB), account(AccountA)})
        << Numbers{InboxA, ProjectsA, ArchiveA, OutboxA, InboxB} << Numbers{};
    // Folder 2 has the descendant 3, and folder 1 has 2 and 3. The union lists 3 once. Folder 2 is
    // in it as a descendant of 1, not because it was named.
    QTest::newRow("ancestor list: the descendants of every folder, once")
        << QMailMessageKey::ancestorFolderIds(QMailFolderIdList{folder(ProjectsA), folder(InboxA)})
        << Numbers{ProjectsA, ArchiveA} << Numbers{};
    QTest::newRow("parent account") << QMailMessageKey::parentAccountId(account(AccountA))
                                    << Numbers{InboxA, ProjectsA, ArchiveA, OutboxA} << Numbers{};
    QTest::newRow("parent account not equal")
        << QMailMessageKey::parentAccountId(account(AccountB), QMailDataComparator::NotEqual) << Numbers{}
        << Numbers{InboxB};
    QTest::newRow("ancestor includes: descendants, not the folder itself")
        << QMailMessageKey::ancestorFolderIds(folder(InboxA)) << Numbers{ProjectsA, ArchiveA} << Numbers{};
    // Only what lies below the named folder is left out: excluding descendants of Projects
    // excludes Archive and leaves Projects itself searchable.
    QTest::newRow("ancestor excludes")
        << QMailMessageKey::ancestorFolderIds(folder(ProjectsA), QMailDataComparator::Excludes) << Numbers{}
        << Numbers{ArchiveA};

    // QMF's operators flatten these into one key holding every argument, which are then
    // combined as sub-keys are.
    QTest::newRow("and: folder arguments of one key are intersected") << (inbox & outbox) << Numbers{} << Numbers{};
    QTest::newRow("folders named out of order and twice are listed once, in order")
        << (outbox | projects | inbox | outbox) << Numbers{InboxA, ProjectsA, OutboxA} << Numbers{};
    QTest::newRow("or: a folder excluded twice is listed once") << (notProjects | notProjects) << Numbers{}
                                                                << Numbers{ProjectsA};
    // Or keeps an exclusion only if both parts share it. One part rules out 2 and the other 1,
    // nothing is common to both, and so no folder is excluded.
    QTest::newRow("or: not in one folder or not in another is any folder")
        << (notProjects | QMailMessageKey::parentFolderId(folder(InboxA), QMailDataComparator::NotEqual)) << Numbers{}
        << Numbers{};
    QTest::newRow("and: a folder of the account") << (QMailMessageKey::parentAccountId(account(AccountA)) & projects)
                                                  << Numbers{ProjectsA} << Numbers{};
    QTest::newRow("and: a folder of another account is none")
        << (QMailMessageKey::parentAccountId(account(AccountB)) & projects) << Numbers{} << Numbers{};
    // Excluded folders are not subtracted from the included ones: folder 2 is in both lists.
    // Whoever uses the translation has to apply both, since the included list alone would bring
    // Projects back in.
    QTest::newRow("and: the account but one folder, as arguments")
        << (QMailMessageKey::parentAccountId(account(AccountA)) & notProjects)
        << Numbers{InboxA, ProjectsA, ArchiveA, OutboxA} << Numbers{ProjectsA};
    QTest::newRow("and: descendants within the account")
        << (QMailMessageKey::ancestorFolderIds(folder(InboxA)) & QMailMessageKey::parentAccountId(account(AccountA)))
        << Numbers{ProjectsA, ArchiveA} << Numbers{};
    QTest::newRow("none: arguments are united, sub-keys ignored")
        << tree(QMailKey::None, false, {Argument(QMailMessageKey::ParentFolderId, QMailKey::Equal, folder(ProjectsA))},
                {inbox, outbox})
        << Numbers{ProjectsA} << Numbers{};

    // Or-combined keys stay whole when and-combined, and the other way round.
    const QMailMessageKey inboxOrProjects = inbox | projects;
    const QMailMessageKey projectsOrOutbox = projects | outbox;
    const QMailMessageKey alpha = includes(QMailMessageKey::subject, QStringLiteral("alpha"));
    // The added text wraps each Or in an And. Joined directly with |, the two Or keys would be
    // flattened into one list of arguments, and the union of sub-keys would not be tested.
    const QMailMessageKey inboxOrProjectsAlpha = inboxOrProjects & alpha;
    const QMailMessageKey projectsOrOutboxAlpha = projectsOrOutbox & alpha;
    // The sub-keys give {1,2} and {2,4}, and only folder 2 is in both.
    QTest::newRow("and: sub-keys are intersected") << (inboxOrProjects & projectsOrOutbox) << Numbers{ProjectsA}
                                                   << Numbers{};
    // Not in the inbox or not in projects: every message is one of the two.
    QTest::newRow("or: what one side matches is not excluded")
        << ((~inbox | notProjects) & (notProjects | ~outbox)) << Numbers{} << Numbers{};
    // The left side excludes {1}, the right side {2,1}. Folder 2 may still match on the left, so
    // just 1 is sure to be out.
    QTest::newRow("or: what both sides exclude stays excluded")
        << (~inbox | (notProjects & ~inbox)) << Numbers{} << Numbers{InboxA};
    // The left side rules out folder 2, and the right side searches only folder 1, so neither can
    // match in 2. A side's restriction thus counts as leaving out everything it does not name. The
    // negated text gives no folders and changes nothing.
    QTest::newRow("or: what the other side leaves out stays out")
        << (~projects | (inbox & ~includes(QMailMessageKey::subject, QStringLiteral("alpha"))))
        << Numbers{} << Numbers{ProjectsA};
    QTest::newRow("or: sub-keys are united") << (inboxOrProjectsAlpha | projectsOrOutboxAlpha)
                                             << Numbers{InboxA, ProjectsA, OutboxA} << Numbers{};
    // The sub-keys share folder 2, and a message there satisfies both sides of the And, so its
    // negation is sure to rule out 2. Folders 1 and 4 satisfy one side alone and stay searchable.
    QTest::newRow("negated and: the intersection is excluded") << ~(inboxOrProjects & projectsOrOutbox) << Numbers{}
                                                               << Numbers{ProjectsA};
    QTest::newRow("negated or: the union is excluded") << ~(inboxOrProjects | projectsOrOutbox) << Numbers{}
                                                       << Numbers{InboxA, ProjectsA, OutboxA};
    // A message in the inbox without the text matches: no folder is sure to match the whole.
    QTest::newRow("negated or of folders with a text: every folder")
        << ~(inboxOrProjectsAlpha | projectsOrOutboxAlpha) << Numbers{} << Numbers{};
    QTest::newRow("negated and of a folder and a text: every folder") << ~(inbox & alpha) << Numbers{} << Numbers{};
    // Not in the inbox and not the text: the inbox is left out whatever the text.
    QTest::newRow("negated or of a folder and a text: the folder is excluded")
        << ~(inbox | alpha) << Numbers{} << Numbers{InboxA};
    // The first part rules out {1,2} and the second {2,4}, whatever the text. Under the Or only
    // folder 2 is ruled out by both.
    QTest::newRow("negated and under an or: what is sure stays excluded")
        << (~(inboxOrProjects | alpha) | ~(projectsOrOutbox | alpha)) << Numbers{} << Numbers{ProjectsA};
    // Five folders: more than a level keeps in place.
    const QMailMessageKey eitherAccount =
        QMailMessageKey::parentAccountId(account(AccountA)) | QMailMessageKey::parentAccountId(account(AccountB));
    QTest::newRow("or: both accounts") << eitherAccount << Numbers{InboxA, ProjectsA, ArchiveA, OutboxA, InboxB}
                                       << Numbers{};
    // The accounts together give {1,2,3,4,5}. Intersected with the folders 5 and 3 this leaves
    // {3,5}, in ascending order although 5 is named first.
    QTest::newRow("and: both accounts intersected")
        << (eitherAccount & (QMailMessageKey::parentFolderId(folder(InboxB)) | QMailMessageKey::parentFolderId(folder(ArchiveA))))
        << Numbers{ArchiveA, InboxB} << Numbers{};
    // Here one key has both an argument and a sub-key. The inclusion of 1 and the exclusion of 4
    // come from different places and stand side by side.
    QTest::newRow("and: an excluding sub-key keeps the inclusions")
        << tree(QMailKey::And, false, {Argument(QMailMessageKey::ParentFolderId, QMailKey::Equal, folder(InboxA))},
                {QMailMessageKey::parentFolderId(folder(OutboxA), QMailDataComparator::NotEqual)})
        << Numbers{InboxA} << Numbers{OutboxA};
    QTest::newRow("and: a negated folder is excluded from the others")
        << (inboxOrProjects & ~projects) << Numbers{InboxA, ProjectsA} << Numbers{ProjectsA};
    QTest::newRow("and: a negated folder is excluded from the account")
        << (QMailMessageKey::parentAccountId(account(AccountA)) & ~outbox)
        << Numbers{InboxA, ProjectsA, ArchiveA, OutboxA} << Numbers{OutboxA};
    QTest::newRow("and: sub-keys without folders are skipped")
        << (inbox & ~includes(QMailMessageKey::subject, QStringLiteral("alpha"))) << Numbers{InboxA} << Numbers{};

    // A plain number is not converted to a folder id, so the invalid id with the value 0 is
    // listed. The list is then not empty, and the condition is not mistaken for one without
    // folders.
    QTest::newRow("a value that is not a folder id gives the invalid id")
        << tree(QMailKey::None, false,
                {Argument(QMailMessageKey::ParentFolderId, QMailKey::Equal, QVariant(quint64(InboxA)))})
        << Numbers{0} << Numbers{};
    QTest::newRow("an account value that is a folder id selects nothing")
        << tree(QMailKey::None, false,
                {Argument(QMailMessageKey::ParentAccountId, QMailKey::Equal, QVariant::fromValue(folder(AccountA)))})
        << Numbers{} << Numbers{};
    // Comparators that neither include nor exclude folders give no list, and translating them logs
    // nothing. Under Or they have a further effect, shown by the row on an unsupported folder
    // condition.
    QTest::newRow("other comparators are ignored")
        << tree(QMailKey::And, false,
                {Argument(QMailMessageKey::ParentFolderId, QMailKey::Present, folder(InboxA)),
                 Argument(QMailMessageKey::ParentAccountId, QMailKey::GreaterThan, account(AccountA))})
        << Numbers{} << Numbers{};
    QTest::newRow("arguments without a value are ignored")
        << tree(QMailKey::None, false, {Argument(QVariantList(), QMailMessageKey::ParentAccountId, QMailKey::Equal)})
        << Numbers{} << Numbers{};
    // Under Or, a part that names no folder may match in any of them.
    QTest::newRow("or: a text beside a folder searches every folder") << (inbox | alpha) << Numbers{} << Numbers{};
    QTest::newRow("or: a negated text beside a folder searches every folder")
        << (inbox | ~alpha) << Numbers{} << Numbers{};
    // The ignored condition may hold for a message in any folder, so the Or cannot stay limited to
    // folder 1.
    QTest::newRow("or: an unsupported folder condition searches every folder")
        << tree(QMailKey::Or, false,
                {Argument(QMailMessageKey::ParentFolderId, QMailKey::Equal, folder(InboxA)),
                 Argument(QMailMessageKey::ParentFolderId, QMailKey::Present, folder(OutboxA))})
        << Numbers{} << Numbers{};
    // A message in the outbox that contains alpha matches through the second part, so folder 4
    // must not remain excluded.
    QTest::newRow("or: an excluded folder beside a text is searched")
        << (~outbox | alpha) << Numbers{} << Numbers{};
    QTest::newRow("or of ands: a side without folders searches every folder")
        << ((inbox & alpha) | (includes(QMailMessageKey::sender, QStringLiteral("bob")) & received(t, QMailDataComparator::GreaterThan)))
        << Numbers{} << Numbers{};

    // Folder keys in place of folder ids name the folders they select in the store.
    QTest::newRow("folder key: the folders it selects")
        << QMailMessageKey::parentFolderId(QMailFolderKey::path(QStringLiteral("Inbox"))) << Numbers{InboxA, InboxB}
        << Numbers{};
    QTest::newRow("folder key excluded: the folders it selects are left out")
        << QMailMessageKey::parentFolderId(QMailFolderKey::parentAccountId(account(AccountB)), QMailDataComparator::Excludes)
        << Numbers{} << Numbers{InboxB};
    // The path selects the inboxes of both accounts, 1 and 5. Folder 1 has the descendants 2 and
    // 3, folder 5 has none.
    QTest::newRow("ancestor folder key: the descendants of the folders it selects")
        << QMailMessageKey::ancestorFolderIds(QMailFolderKey::path(QStringLiteral("Inbox"))) << Numbers{ProjectsA, ArchiveA}
        << Numbers{};
    QTest::newRow("ancestor folder key excluded")
        << QMailMessageKey::ancestorFolderIds(QMailFolderKey::id(folder(ProjectsA)), QMailDataComparator::Excludes)
        << Numbers{} << Numbers{ArchiveA};
    // The path alone would select 1 and 5. Intersected with account A's {1,2,3,4} it leaves folder
    // 1.
    QTest::newRow("folder key within the account")
        << (QMailMessageKey::parentAccountId(account(AccountA))
            & QMailMessageKey::parentFolderId(QMailFolderKey::path(QStringLiteral("Inbox"))))
        << Numbers{InboxA} << Numbers{};

    QTest::newRow("text and other properties leave the folders unrestricted")
        << (includes(QMailMessageKey::subject, QStringLiteral("alpha")) & QMailMessageKey::subject(QStringLiteral("x"))
            & QMailMessageKey::status(QMailMessage::Read))
        << Numbers{} << Numbers{};
}

// Shows how the flag and the included list belong together. With the flag unset an empty list
// leaves all folders open; with it set there is nothing to search. Mixing the two up would turn a
// key that matches nothing into a search of the whole store.
void tst_SearchKeyTranslation::folderRestriction_data()
{
    // Whether the included folders restrict the search: an empty set then selects none.
    QTest::addColumn<QMailMessageKey>("key");
    QTest::addColumn<bool>("restricted");
    QTest::addColumn<Numbers>("included");

    const QMailMessageKey inbox = QMailMessageKey::parentFolderId(folder(InboxA));
    const QMailMessageKey outbox = QMailMessageKey::parentFolderId(folder(OutboxA));
    const QMailMessageKey alpha = includes(QMailMessageKey::subject, QStringLiteral("alpha"));
    QTest::newRow("a text alone") << alpha << false << Numbers{};
    QTest::newRow("a folder and a text") << (inbox & alpha) << true << Numbers{InboxA};
    QTest::newRow("an excluded folder") << ~inbox << false << Numbers{};
    // The value is a folder id, not an account id, so no folders come of it. The condition was
    // stated all the same, so the key stays restricted and does not fall back to every folder.
    QTest::newRow("an account without folders")
        << tree(QMailKey::None, false,
                {Argument(QMailMessageKey::ParentAccountId, QMailKey::Equal, QVariant::fromValue(folder(AccountA)))})
        << true << Numbers{};
    // The Or gives {1,2} and the outbox is 4, so nothing is common to both. The flag has to
    // survive the empty intersection.
    QTest::newRow("no folder is in both") << ((inbox | QMailMessageKey::parentFolderId(folder(ProjectsA))) & outbox)
                                          << true << Numbers{};
    // One side includes folder 1 and the other excludes just that one. Together they cover every
    // folder, so neither a restriction nor an exclusion may remain.
    QTest::newRow("a folder or everything but it") << (inbox | ~inbox) << false << Numbers{};
    QTest::newRow("two folders as the arguments of one And") << (inbox & outbox) << true << Numbers{};
    // No folder made by init() has this path. A lookup without a result still restricts, just as a
    // list of folders would.
    QTest::newRow("a folder key that selects no folder")
        << QMailMessageKey::parentFolderId(QMailFolderKey::path(QStringLiteral("Nowhere"))) << true << Numbers{};
    QTest::newRow("an ancestor folder key that selects no folder")
        << QMailMessageKey::ancestorFolderIds(QMailFolderKey::path(QStringLiteral("Nowhere"))) << true << Numbers{};
    QTest::newRow("a folder or a text") << (inbox | alpha) << false << Numbers{};
}

void tst_SearchKeyTranslation::folderRestriction()
{
    QFETCH(QMailMessageKey, key);
    QFETCH(Numbers, included);

    const SearchKeyTranslation translation = translateSearchKey(key);
    QTEST(translation.restricted, "restricted");
    QCOMPARE(describe(translation.includedFolders), describe(included));
}

// Compares both lists as strings, so that a failure prints the folder numbers on each side. The
// flag is left to folderRestriction().
void tst_SearchKeyTranslation::folderSelection()
{
    QFETCH(QMailMessageKey, key);
    QFETCH(Numbers, included);
    QFETCH(Numbers, excluded);

    LogCapture log;
    const SearchKeyTranslation translation = translateSearchKey(key);

    QCOMPARE(describe(translation.includedFolders), describe(included));
    // Several rows hold a status or a negated text, so the log would not be empty if translating a
    // key wrote warnings by itself. reportUnsupported() is left out on purpose here.
    QCOMPARE(describe(translation.excludedFolders), describe(excluded));
    // The unsupported parts of a key wait until the search reports them.
    QCOMPARE(log.warnings(), QStringList());
}

// Builds a key as a chain of 200000 nested levels, then translates and frees it. Both have to keep
// their place in memory of their own, since a function call per level would run out of stack.
void tst_SearchKeyTranslation::deepKeysNeedNoCallStack()
{
    // Far deeper than any call stack could follow one frame per level: alternating And and Or
    // keeps every level from being flattened into the one below. Each level adds the same
    // folder, and each Or the same text with it, so the outcome is known at any depth.
    constexpr int depth = 200000;
    const QMailMessageKey projects = QMailMessageKey::parentFolderId(folder(ProjectsA));
    const QMailMessageKey leaf = includes(&QMailMessageKey::subject, QStringLiteral("deep")) & projects;
    QMailMessageKey key = leaf;
    // Even levels add an Or with leaf, odd ones an And with projects. leaf has the text along with
    // the folder, because an Or with a part that has no text would leave the text open.
    for (int level = 0; level < depth; ++level)
        key = level % 2 ? (key & projects) : (key | leaf);
    // The last level, 199999, is odd, so the outermost key is an And. Its two sub-keys, the level
    // below and projects, show that the operators nested the keys; a flattened key would make the
    // test pass without any depth.
    QCOMPARE(key.subKeys().size(), 2);

    LogCapture log;
    const SearchKeyTranslation translation = translateSearchKey(key);
    translation.reportUnsupported();
    QCOMPARE(translation.criteria.text, QStringLiteral("deep"));
    // Folder 2 is named at every level, yet has to be listed once. The list is compared directly,
    // without describe(), as is the empty one below.
    QCOMPARE(translation.includedFolders, QVector<QMailFolderId>{folder(ProjectsA)});
    QCOMPARE(translation.excludedFolders, QVector<QMailFolderId>());
    QCOMPARE(log.warnings(), QStringList());

    // The key goes with the last reference to it, all its levels with it.
    key = QMailMessageKey();
    // Getting this far is the real check: freeing the levels by recursion could exhaust the stack
    // in the assignment, before this line is reached.
    QVERIFY(key.isEmpty());
}

// Makes a main() with a QCoreApplication, so the test runs without a display. The moc file is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SearchKeyTranslation)

#include "tst_searchkeytranslation.moc"
