/*
 * Checks the mail data classes and the store behind QMailStore::instance() against one small,
 * fixed set of accounts, folders and messages. Qt Test calls init() before a test function and
 * again for each of its data rows; it empties the store and populate() refills it in a fixed
 * order, so ids are predictable small numbers. The _data functions build keys and expected results
 * from those numbers, and the test of the same name fetches a row and compares it with what the
 * key holds or the store returns. Tests may leave the store changed, since the next init() clears
 * it. The logging tests change state of the whole process instead, so they put it back themselves.
 */
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolderkey.h>
#include <qmaillog.h>
#include <qmailmessage.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <type_traits>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// qMailLog in a translation unit that defines QMF_ENABLE_LOGGING; increments *evaluated as it
// streams.
void logWithLoggingEnabled(int *evaluated);
#endif

// partLocation() assigns a Location named through one class to a variable named through the other
// and reads it back from a QVariant under the part's name. A type that was merely convertible
// would get another meta-type id, so the two names have to mean exactly one class.
static_assert(std::is_same<QMailMessagePart::Location, QMailMessagePartContainer::Location>::value,
              "the part's and the container's Location must be one class");

namespace {

// The fixture's objects. The store hands out ids from 1 upwards after clearContent(), in the
// order in which populate() adds them, so the data tables can name them before they exist.
enum AccountNumber { AccountA = 1, AccountB };
// Numbering restarts for each kind of object, so folder 1 and account 1 coexist. The values follow
// the order of the addFolder() calls in populate(): ProjectsA is 2, ArchiveA 3, OutboxA 4 and
// InboxB 5. Reordering those calls means reordering this list.
enum FolderNumber { InboxA = 1, ProjectsA, ArchiveA, OutboxA, InboxB };
// Runs from 1 to 8 in the order of the addMessage() calls in populate(). The expected lists depend
// on that order as well, because results come back in ascending id order.
enum MessageNumber { Unread = 1, ReadInProject, Archived, Queued, QueuedDontSend, QueuedSendable, QueuedTrashed, OtherAccount };

// The parameter is a plain int, so the enumerators convert to it silently. The compiler therefore
// does not notice a number of the wrong kind: accountId(InboxB) compiles and names account 5,
// which populate() does not create.
QMailAccountId accountId(int number)
{
    return QMailAccountId(quint64(number));
}

QMailFolderId folderId(int number)
{
    return QMailFolderId(quint64(number));
}

QMailMessageId messageId(int number)
{
    return QMailMessageId(quint64(number));
}

// Keeps the order and any repeats of the numbers given. List comparison looks at order, so a list
// meant as an expected result has to be written in ascending id order, while a list meant as a
// key's argument may be in any order.
QMailMessageIdList messageIds(std::initializer_list<int> numbers)
{
    QMailMessageIdList ids;
    for (int number : numbers)
        ids.append(messageId(number));
    return ids;
}

QMailFolderIdList folderIds(std::initializer_list<int> numbers)
{
    QMailFolderIdList ids;
    for (int number : numbers)
        ids.append(folderId(number));
    return ids;
}

// A braced list cannot stand directly after the stream operator in a table row, so the rows go
// through this function to give it a type.
QVariantList values(std::initializer_list<QVariant> list)
{
    return QVariantList(list);
}

// Uses the builder's default comparison. The text doubles as a name, which argumentLabels() reads
// back to show where an argument ended up after keys were combined.
QMailMessageKey subject(const char *text)
{
    return QMailMessageKey::subject(QString::fromLatin1(text));
}

// A key's arguments as the texts of its subject arguments, which the combination rows use as
// labels.
QStringList argumentLabels(const QMailMessageKey &key)
{
    QStringList labels;
    // Looks at the key's own arguments and does not descend into sub-keys, so a key such as (a |
    // b) & c gives an empty list here. The value(0) call yields an empty text for an argument
    // without values, where at(0) would assert.
    for (const QMailMessageKey::ArgumentType &argument : key.arguments())
        labels.append(argument.valueList.value(0).toString());
    return labels;
}

// Every message while a test captures, as "<type> <category or -> <text>".
QStringList loggedMessages;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category and the text are filled in by one arg() call, so a percent sign followed by a
    // digit in the logged text is not taken for a placeholder. The type is written as a number,
    // and QtDebugMsg is 0, which is why the expected lines in the tables start with 0.
    loggedMessages.append(QStringLiteral("%1 %2 %3")
                              .arg(int(type))
                              .arg(QLatin1String(context.category ? context.category : "-"), message));
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// The rows carry these as int, and messagingLog() compares the fetched int with the enumerators.
enum LogSwitch { CategoryDefault, CategoryOn };
#else
// Chooses both the setup and the way of logging in messagingLog(): CompiledOut logs from this
// translation unit, while the other four go through logWithLoggingEnabled().
enum LogSwitch { CompiledOut, LoggingEnabled, DefaultCategoryOff, SettingsOff, SettingsOn };
#endif

// The meta-type registered under a name, as a string-based connect looks it up.
int typeIdOf(const char *name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // A name that is not registered gives an invalid meta-type, whose id is
    // QMetaType::UnknownType. The lookup registers nothing itself, so idVariants() can use it to
    // find out whether a name is known.
    return QMetaType::fromName(name).id();
#else
    // Returns QMetaType::UnknownType for a name that is not registered, the value idVariants()
    // tests against.
    return QMetaType::type(name);
#endif
}

} // namespace

// Qt Test finds the tests through the meta-object: a private slot is run as a test, and one whose
// name ends in _data fills the table for the slot without that ending. A data function runs before
// init() of its first row, so it must not expect the fixture to be in the store.
class tst_QmfData : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void messageKeyBuilders_data();
    void messageKeyBuilders();
    void listBuilderSpecialCases();
    void combination_data();
    void combination();
    void negation_data();
    void negation();

    void queryMessages_data();
    void queryMessages();
    void queryMessagesPaging();
    void queryFolders_data();
    void queryFolders();
    void queryAccounts();

    void removalRecords_data();
    void removalRecords();
    void removeAccountCascades();
    void updateMessagesMetaData();
    void messagesMetaDataHoldsOnlyWhatWasAsked_data();
    void messagesMetaDataHoldsOnlyWhatWasAsked();
    void wholeMessagesAreCounted();
    void changeSignals();

    void partLocation_data();
    void partLocation();
    void idVariants_data();
    void idVariants();
    void statusBitsAreDistinctSingleBits();
    void outboxStandardFolderIsRefused();
    void serviceConfigurationReferencesSharedData();
    void configurationOfAnAccountNotHeld();
    void messagingLog_data();
    void messagingLog();

private:
    // Declared outside the slots section so that Qt Test does not run it as a test of its own.
    void populate();
};

// A QVERIFY that fails in populate() returns from populate() alone, but the failure is recorded,
// and Qt Test does not run a test function whose init() has failed.
void tst_QmfData::init()
{
    // Has to come before populate(): clearing restarts the ids at 1, and without it the second row
    // would find the first row's objects and get ids that no longer agree with the enums.
    QMailStore::instance()->clearContent();
    populate();
}

// Two accounts; A has Inbox with Projects below it and Archive below that, and an Outbox.
void tst_QmfData::populate()
{
    // Everything is added through the singleton, the same instance that the id-taking constructors
    // of accounts, folders and messages read from in the tests below.
    QMailStore *store = QMailStore::instance();

    // A null pushEnabled means that the custom field is not set at all, which is a different state
    // from a field holding some text. The account and its configuration are locals, so their
    // addresses serve for the duration of the call.
    const auto addAccount = [store](const QString &name, quint64 status, const QString &pushEnabled) {
        QMailAccount account;
        account.setName(name);
        account.setStatus(status);
        if (!pushEnabled.isNull())
            account.setCustomField(QStringLiteral("pushEnabled"), pushEnabled);
        QMailAccountConfiguration config;
        config.addServiceConfiguration(QStringLiteral("zelmail"));
        return store->addAccount(&account, &config);
    };
    // The accounts differ in two ways that queryAccounts() relies on: A has the Enabled bit and a
    // pushEnabled field of 1, while B has neither. Both have CanTransmit.
    QVERIFY(addAccount(QStringLiteral("A"), QMailAccount::Enabled | QMailAccount::CanTransmit, QStringLiteral("1")));
    QVERIFY(addAccount(QStringLiteral("B"), QMailAccount::CanTransmit, QString()));

    // A parent of 0 stands for a top-level folder; it cannot clash with a real number because
    // FolderNumber starts at 1. The parent is named by number, so it has to be added before its
    // children.
    const auto addFolder = [store](const QString &path, int parent, int account, quint64 status) {
        QMailFolder folder(path, parent ? folderId(parent) : QMailFolderId(), accountId(account));
        folder.setStatus(status);
        return store->addFolder(&folder);
    };
    // Both accounts get a folder with the path Inbox. A key on the path or the display name
    // therefore matches two folders until an account narrows it down.
    QVERIFY(addFolder(QStringLiteral("Inbox"), 0, AccountA, QMailFolder::Incoming));
    QVERIFY(addFolder(QStringLiteral("Inbox/Projects"), InboxA, AccountA, 0));
    QVERIFY(addFolder(QStringLiteral("Inbox/Projects/Archive"), ProjectsA, AccountA, 0));
    QVERIFY(addFolder(QStringLiteral("Outbox"), 0, AccountA, QMailFolder::Outgoing));
    QVERIFY(addFolder(QStringLiteral("Inbox"), 0, AccountB, QMailFolder::Incoming));

    // A null dontSend leaves the custom field out, so the messages cover three states: no field,
    // true and false. The server uid is derived from the subject, for example uid-Archived, which
    // is how later tests can name it without looking it up.
    const auto addMessage = [store](const QString &subjectText, int folder, int account, quint64 status,
                                    const QString &dontSend) {
        QMailMessage message;
        message.setSubject(subjectText);
        message.setParentFolderId(folderId(folder));
        message.setParentAccountId(accountId(account));
        message.setStatus(status);
        message.setFrom(QMailAddress(QStringLiteral("Ann Other"), QStringLiteral("ann@example.org")));
        message.setServerUid(QStringLiteral("uid-") + subjectText);
        if (!dontSend.isNull())
            message.setCustomField(QStringLiteral("dontSend"), dontSend);
        return store->addMessage(&message);
    };
    const QString absent;
    QVERIFY(addMessage(QStringLiteral("Unread"), InboxA, AccountA, QMailMessage::Incoming, absent));
    QVERIFY(addMessage(QStringLiteral("Read in project"), ProjectsA, AccountA,
                       QMailMessage::Incoming | QMailMessage::Read, absent));
    // Read without Incoming makes this the one message whose whole status word equals Read. The
    // message before it has Read as well, but together with Incoming.
    QVERIFY(addMessage(QStringLiteral("Archived"), ArchiveA, AccountA, QMailMessage::Read, absent));
    QVERIFY(addMessage(QStringLiteral("Queued"), OutboxA, AccountA, QMailMessage::Outbox, absent));
    QVERIFY(addMessage(QStringLiteral("Queued, do not send"), OutboxA, AccountA, QMailMessage::Outbox,
                       QStringLiteral("true")));
    QVERIFY(addMessage(QStringLiteral("Queued, sendable"), OutboxA, AccountA, QMailMessage::Outbox,
                       QStringLiteral("false")));
    // Carries the Outbox bit and the Trash bit, so a key that tests for Outbox alone still matches
    // it and one that also excludes Trash does not.
    QVERIFY(addMessage(QStringLiteral("Queued, trashed"), OutboxA, AccountA,
                       QMailMessage::Outbox | QMailMessage::Trash, absent));
    // Lies in the Inbox of B but has the Outbox status. That tells a key on the status bit apart
    // from a key on the outbox folder.
    QVERIFY(addMessage(QStringLiteral("Other account"), InboxB, AccountB, QMailMessage::Outbox, absent));

    // Ids follow the order of adding, so the last one being 8 means that eight messages were
    // numbered from 1. This catches an added or dropped message or folder that would shift the
    // enums, though not two lines that were swapped.
    QCOMPARE(store->queryMessages().last(), messageId(OtherAccount));
    QCOMPARE(store->queryFolders().last(), folderId(InboxB));
}

// A row pairs a key from one builder with the property, the comparison and the values its single
// argument should hold. The store is not involved, so the ids used here need not belong to
// anything in it.
void tst_QmfData::messageKeyBuilders_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    QTest::addColumn<int>("property");
    QTest::addColumn<int>("op");
    QTest::addColumn<QVariantList>("values");

    // Given in UTC so that the value does not depend on the time zone of the machine.
    const QDateTime time(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);

    // Without a comparator a single id is compared with Equal, whereas status further down
    // defaults to Includes.
    QTest::newRow("id equal") << QMailMessageKey::id(messageId(5)) << int(QMailMessageKey::Id) << int(QMailKey::Equal)
                              << values({QVariant::fromValue(messageId(5))});
    QTest::newRow("id not equal") << QMailMessageKey::id(messageId(5), QMailDataComparator::NotEqual)
                                  << int(QMailMessageKey::Id) << int(QMailKey::NotEqual)
                                  << values({QVariant::fromValue(messageId(5))});
    // A list of one id is reduced to the single-id form: including in a list becomes Equal, and
    // excluding from it, in the next row, becomes NotEqual.
    QTest::newRow("id list of one includes") << QMailMessageKey::id(messageIds({7})) << int(QMailMessageKey::Id)
                                             << int(QMailKey::Equal) << values({QVariant::fromValue(messageId(7))});
    QTest::newRow("id list of one excludes")
        << QMailMessageKey::id(messageIds({7}), QMailDataComparator::Excludes) << int(QMailMessageKey::Id)
        << int(QMailKey::NotEqual) << values({QVariant::fromValue(messageId(7))});
    // With more than one id the comparison stays Includes and the values keep the order given,
    // here 3, 1, 2. The builder does not sort them.
    QTest::newRow("id list of three") << QMailMessageKey::id(messageIds({3, 1, 2})) << int(QMailMessageKey::Id)
                                      << int(QMailKey::Includes)
                                      << values({QVariant::fromValue(messageId(3)), QVariant::fromValue(messageId(1)),
                                                 QVariant::fromValue(messageId(2))});
    QTest::newRow("status includes") << QMailMessageKey::status(QMailMessage::Outbox) << int(QMailMessageKey::Status)
                                     << int(QMailKey::Includes) << values({QVariant(QMailMessage::Outbox)});
    QTest::newRow("status excludes") << QMailMessageKey::status(QMailMessage::Read, QMailDataComparator::Excludes)
                                     << int(QMailMessageKey::Status) << int(QMailKey::Excludes)
                                     << values({QVariant(QMailMessage::Read)});
    // Equal is about the whole status word rather than single bits, so the value may combine
    // several: 12 is 8 plus 4.
    QTest::newRow("status equal") << QMailMessageKey::status(quint64(12), QMailDataComparator::Equal)
                                  << int(QMailMessageKey::Status) << int(QMailKey::Equal) << values({QVariant(quint64(12))});
    QTest::newRow("parent account") << QMailMessageKey::parentAccountId(accountId(2)) << int(QMailMessageKey::ParentAccountId)
                                    << int(QMailKey::Equal) << values({QVariant::fromValue(accountId(2))});
    QTest::newRow("parent folder not equal")
        << QMailMessageKey::parentFolderId(folderId(4), QMailDataComparator::NotEqual)
        << int(QMailMessageKey::ParentFolderId) << int(QMailKey::NotEqual) << values({QVariant::fromValue(folderId(4))});
    // A single folder gives Includes here, not Equal as parentAccountId() does, since a message
    // can lie below several ancestors and the question is whether this folder is among them.
    QTest::newRow("ancestor folders") << QMailMessageKey::ancestorFolderIds(folderId(1))
                                      << int(QMailMessageKey::AncestorFolderIds) << int(QMailKey::Includes)
                                      << values({QVariant::fromValue(folderId(1))});
    // A folder key can stand in for folder ids. It is held as one value, a QMailFolderKey inside
    // the variant, and not expanded to ids when the message key is built; which folders it matches
    // is a question for the store at query time.
    const QMailFolderKey inboxes = QMailFolderKey::path(QStringLiteral("Inbox"));
    QTest::newRow("parent folder key") << QMailMessageKey::parentFolderId(inboxes) << int(QMailMessageKey::ParentFolderId)
                                       << int(QMailKey::Includes) << values({QVariant::fromValue(inboxes)});
    QTest::newRow("ancestor folder key excludes")
        << QMailMessageKey::ancestorFolderIds(inboxes, QMailDataComparator::Excludes)
        << int(QMailMessageKey::AncestorFolderIds) << int(QMailKey::Excludes) << values({QVariant::fromValue(inboxes)});
    // A custom field's argument has one value, a string list. It holds just the name when presence
    // is tested, and the name followed by the text when the content is compared, as in the third
    // row of this group.
    QTest::newRow("custom present") << QMailMessageKey::customField(QStringLiteral("dontSend"))
                                    << int(QMailMessageKey::Custom) << int(QMailKey::Present)
                                    << values({QStringList{QStringLiteral("dontSend")}});
    QTest::newRow("custom absent") << QMailMessageKey::customField(QStringLiteral("dontSend"), QMailDataComparator::Absent)
                                   << int(QMailMessageKey::Custom) << int(QMailKey::Absent)
                                   << values({QStringList{QStringLiteral("dontSend")}});
    QTest::newRow("custom value not equal")
        << QMailMessageKey::customField(QStringLiteral("dontSend"), QStringLiteral("true"), QMailDataComparator::NotEqual)
        << int(QMailMessageKey::Custom) << int(QMailKey::NotEqual)
        << values({QStringList{QStringLiteral("dontSend"), QStringLiteral("true")}});
    QTest::newRow("subject includes") << QMailMessageKey::subject(QStringLiteral("abc"), QMailDataComparator::Includes)
                                      << int(QMailMessageKey::Subject) << int(QMailKey::Includes)
                                      << values({QStringLiteral("abc")});
    QTest::newRow("sender equal") << QMailMessageKey::sender(QStringLiteral("a@b")) << int(QMailMessageKey::Sender)
                                  << int(QMailKey::Equal) << values({QStringLiteral("a@b")});
    QTest::newRow("recipients excludes")
        << QMailMessageKey::recipients(QStringLiteral("c@d"), QMailDataComparator::Excludes)
        << int(QMailMessageKey::Recipients) << int(QMailKey::Excludes) << values({QStringLiteral("c@d")});
    // A null QString goes in, and the argument must hold text that is not null. The test function
    // checks that separately.
    QTest::newRow("preview null text") << QMailMessageKey::preview(QString(), QMailDataComparator::Includes)
                                       << int(QMailMessageKey::Preview) << int(QMailKey::Includes)
                                       << values({QStringLiteral("")});
    QTest::newRow("server uid") << QMailMessageKey::serverUid(QStringLiteral("x1")) << int(QMailMessageKey::ServerUid)
                                << int(QMailKey::Equal) << values({QStringLiteral("x1")});
    QTest::newRow("reception time greater")
        << QMailMessageKey::receptionTimeStamp(time, QMailDataComparator::GreaterThan)
        << int(QMailMessageKey::ReceptionTimeStamp) << int(QMailKey::GreaterThan) << values({time});
    QTest::newRow("reception time not equal")
        << QMailMessageKey::receptionTimeStamp(time, QMailDataComparator::NotEqual)
        << int(QMailMessageKey::ReceptionTimeStamp) << int(QMailKey::NotEqual) << values({time});
    QTest::newRow("time stamp less or equal") << QMailMessageKey::timeStamp(time, QMailDataComparator::LessThanEqual)
                                              << int(QMailMessageKey::TimeStamp) << int(QMailKey::LessThanEqual)
                                              << values({time});
}

// A builder yields the simplest kind of key: one argument, no combiner, no sub-keys and no
// negation. The rules that the combination rows pin down start from this form.
void tst_QmfData::messageKeyBuilders()
{
    QFETCH(QMailMessageKey, key);
    QFETCH(int, property);
    QFETCH(int, op);
    QFETCH(QVariantList, values);

    QVERIFY(!key.isEmpty());
    QVERIFY(!key.isNegated());
    QCOMPARE(key.combiner(), QMailKey::None);
    QVERIFY(key.subKeys().isEmpty());
    QCOMPARE(key.arguments().size(), 1);

    const QMailMessageKey::ArgumentType &argument = key.arguments().first();
    QCOMPARE(int(argument.property), property);
    QCOMPARE(int(argument.op), op);
    // The sizes are compared first because a failed QCOMPARE leaves the function, which keeps the
    // indexes in the loop within both lists.
    QCOMPARE(argument.valueList.size(), values.size());
    for (int i = 0; i < values.size(); ++i) {
        // The exact type matters: the plugin reads ids back with qvariant_cast.
        QCOMPARE(argument.valueList.at(i).userType(), values.at(i).userType());
        QCOMPARE(argument.valueList.at(i), values.at(i));
        // QString treats null and empty as equal, so the comparison above would accept a null
        // text. This check tells the two apart.
        if (values.at(i).userType() == QMetaType::QString)
            QVERIFY(!argument.valueList.at(i).toString().isNull());
    }
}

// Covers the two keys without ordinary arguments, the empty key that matches everything and the
// non-matching key that matches nothing, and the inputs for which the builders return them.
void tst_QmfData::listBuilderSpecialCases()
{
    // The two special keys must not be mistaken for each other. A caller that takes an empty key
    // as a request for everything would otherwise do so for a key that should match nothing.
    QVERIFY(QMailMessageKey().isEmpty());
    QVERIFY(!QMailMessageKey().isNonMatching());
    QVERIFY(QMailMessageKey::nonMatchingKey().isNonMatching());
    QVERIFY(!QMailMessageKey::nonMatchingKey().isEmpty());

    // Nothing is in an empty list, so including gives the non-matching key. Excluding an empty
    // list rules nothing out, so it gives the empty key, which matches all messages. Callers that
    // build a list at run time get opposite results from the two comparators when the list turns
    // out empty.
    QCOMPARE(QMailMessageKey::id(QMailMessageIdList()), QMailMessageKey::nonMatchingKey());
    QCOMPARE(QMailMessageKey::id(QMailMessageIdList(), QMailDataComparator::Excludes), QMailMessageKey());
    QCOMPARE(QMailMessageKey::parentFolderId(QMailFolderIdList()), QMailMessageKey::nonMatchingKey());
    QCOMPARE(QMailMessageKey::serverUid(QStringList(), QMailDataComparator::Excludes), QMailMessageKey());
    QCOMPARE(QMailFolderKey::id(QMailFolderIdList()), QMailFolderKey::nonMatchingKey());
    QCOMPARE(QMailFolderKey::id(QMailFolderIdList(), QMailDataComparator::Excludes), QMailFolderKey());

    // The reduction of a one-element list is complete: the result is equal to the key built from
    // the id itself, for folders as well as for messages.
    QCOMPARE(QMailMessageKey::id(messageIds({4})), QMailMessageKey::id(messageId(4)));
    QCOMPARE(QMailFolderKey::id(folderIds({4}), QMailDataComparator::Excludes),
             QMailFolderKey::id(folderId(4), QMailDataComparator::NotEqual));
    // Null and empty text make equal keys.
    QVERIFY(QMailMessageKey::subject(QString()) == QMailMessageKey::subject(QStringLiteral("")));
    QVERIFY(QMailMessageKey::id(messageId(4)) != QMailMessageKey::id(messageId(5)));
    // The value is 4 on both sides and only the comparison differs: the default Includes against
    // Equal. Key equality has to take the operator into account.
    QVERIFY(QMailMessageKey::status(4) != QMailMessageKey::status(4, QMailDataComparator::Equal));
}

// The rows fix the structure that the operators build, not what a key matches. A key has
// arguments, sub-keys, one combiner and a negation flag, and the operators decide between adding
// to the arguments and nesting a whole key as a sub-key.
void tst_QmfData::combination_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    QTest::addColumn<int>("combiner");
    QTest::addColumn<bool>("negated");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QMailMessageKey> >("subKeys");

    // Four keys that can be told apart by their text, and the two special keys, which act as
    // neutral elements: the empty key for and, the non-matching key for or.
    const QMailMessageKey a = subject("a");
    const QMailMessageKey b = subject("b");
    const QMailMessageKey c = subject("c");
    const QMailMessageKey d = subject("d");
    const QMailMessageKey empty;
    const QMailMessageKey none = QMailMessageKey::nonMatchingKey();

    // Anding with the empty key gives back the other side unchanged, with no combiner and no
    // sub-key. Code can therefore start from an empty key and and conditions onto it in a loop.
    QTest::newRow("empty and key") << (empty & a) << int(QMailKey::None) << false << QStringList{"a"}
                                   << QList<QMailMessageKey>();
    QTest::newRow("key and empty") << (a & empty) << int(QMailKey::None) << false << QStringList{"a"}
                                   << QList<QMailMessageKey>();
    // Oring with the non-matching key likewise gives back the other side, so a loop that collects
    // alternatives starts from that key. Starting it from the empty key would mean starting from
    // one that matches everything.
    QTest::newRow("non-matching or key") << (none | a) << int(QMailKey::None) << false << QStringList{"a"}
                                         << QList<QMailMessageKey>();
    QTest::newRow("key or non-matching") << (a | none) << int(QMailKey::None) << false << QStringList{"a"}
                                         << QList<QMailMessageKey>();
    // Negation sets a flag on the key and leaves its argument and the missing combiner as they
    // are.
    QTest::newRow("negated argument") << ~a << int(QMailKey::None) << true << QStringList{"a"}
                                      << QList<QMailMessageKey>();
    QTest::newRow("two arguments and") << (a & b) << int(QMailKey::And) << false << QStringList{"a", "b"}
                                       << QList<QMailMessageKey>();
    QTest::newRow("two arguments or") << (a | b) << int(QMailKey::Or) << false << QStringList{"a", "b"}
                                      << QList<QMailMessageKey>();
    // The left side is already an and of plain arguments, so c joins them and the key stays flat:
    // a, b, c in the order written.
    QTest::newRow("and chain flattens") << (a & b & c) << int(QMailKey::And) << false << QStringList{"a", "b", "c"}
                                        << QList<QMailMessageKey>();
    QTest::newRow("or of ors flattens") << ((a | b) | (c | d)) << int(QMailKey::Or) << false
                                        << QStringList{"a", "b", "c", "d"} << QList<QMailMessageKey>();
    // The combiners differ, so neither side can be merged. Both become sub-keys, even the lone c,
    // and the new key has no arguments of its own.
    QTest::newRow("or under and nests") << ((a | b) & c) << int(QMailKey::And) << false << QStringList()
                                        << QList<QMailMessageKey>{a | b, c};
    QTest::newRow("and under or nests") << (c | (a & b)) << int(QMailKey::Or) << false << QStringList()
                                        << QList<QMailMessageKey>{c, a & b};
    // A negated side cannot give up its argument to the new key, because its flag would be lost or
    // would spread to b. It is kept whole as a sub-key, and b becomes one beside it.
    QTest::newRow("negated side nests") << (~a & b) << int(QMailKey::And) << false << QStringList()
                                        << QList<QMailMessageKey>{~a, b};
    // The left side is an and with the sub-keys a | b and c. Adding d with the same combiner puts
    // it among the arguments, which until then were empty, and leaves the sub-keys alone.
    QTest::newRow("node with sub-keys takes an argument") << (((a | b) & c) & d) << int(QMailKey::And) << false
                                                          << QStringList{"d"} << QList<QMailMessageKey>{a | b, c};
    // Both sides are ands that have one argument and two sub-keys. Left has d with a | b and c,
    // right has b with c | d and a. The result appends the lists separately, which gives the
    // arguments d, b and four sub-keys, left side first.
    QTest::newRow("arguments and sub-keys concatenate")
        << ((((a | b) & c) & d) & (((c | d) & a) & b)) << int(QMailKey::And) << false << QStringList{"d", "b"}
        << QList<QMailMessageKey>{a | b, c, c | d, a};
    // The lambda is called on the spot because the compound operators need a variable to change.
    // After the and, the key holds the arguments a and b; the or then nests that key beside c. It
    // works on a copy, so the a used in the following row is unaffected.
    QTest::newRow("compound assignment") << [&] {
        QMailMessageKey key = a;
        key &= b;
        key |= c;
        return key;
    }() << int(QMailKey::Or) << false << QStringList()
                                         << QList<QMailMessageKey>{a & b, c};
    // The and is kept and flagged as negated. It is not rewritten as an or of negated parts, so
    // code that walks a key has to honour the flag together with the combiner.
    QTest::newRow("negated compound") << ~(a & b) << int(QMailKey::And) << true << QStringList{"a", "b"}
                                      << QList<QMailMessageKey>();
}

// The arguments are compared by label and in order, the sub-keys as whole keys, so a row fails if
// parts are right but arranged differently.
void tst_QmfData::combination()
{
    QFETCH(QMailMessageKey, key);
    QFETCH(int, combiner);
    QFETCH(bool, negated);
    QFETCH(QStringList, arguments);
    QFETCH(QList<QMailMessageKey>, subKeys);

    QCOMPARE(int(key.combiner()), combiner);
    QCOMPARE(key.isNegated(), negated);
    QCOMPARE(argumentLabels(key), arguments);
    QCOMPARE(key.subKeys(), subKeys);
}

// Lists the negations that produce another plain key instead of setting the flag.
void tst_QmfData::negation_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    QTest::addColumn<QMailMessageKey>("expected");

    const QString field = QStringLiteral("dontSend");
    const QString value = QStringLiteral("true");
    const QMailMessageKey a = subject("a");

    // The second negation takes the flag away again, and the result equals the key it started
    // from.
    QTest::newRow("double negation") << ~~a << a;
    // Custom field keys are negated by exchanging the comparison: Present with Absent, and Equal
    // with NotEqual. For the second pair this affects what is matched, as the row on a negated
    // custom key in queryMessages_data() shows.
    QTest::newRow("custom present to absent")
        << ~QMailMessageKey::customField(field) << QMailMessageKey::customField(field, QMailDataComparator::Absent);
    QTest::newRow("custom absent to present")
        << ~QMailMessageKey::customField(field, QMailDataComparator::Absent) << QMailMessageKey::customField(field);
    QTest::newRow("custom equal to not equal")
        << ~QMailMessageKey::customField(field, value)
        << QMailMessageKey::customField(field, value, QMailDataComparator::NotEqual);
    QTest::newRow("custom not equal to equal")
        << ~QMailMessageKey::customField(field, value, QMailDataComparator::NotEqual)
        << QMailMessageKey::customField(field, value);
    // The two special keys are each other's negation, in keeping with matching everything and
    // matching nothing.
    QTest::newRow("empty to non-matching") << ~QMailMessageKey() << QMailMessageKey::nonMatchingKey();
    QTest::newRow("non-matching to empty") << ~QMailMessageKey::nonMatchingKey() << QMailMessageKey();
}

void tst_QmfData::negation()
{
    QFETCH(QMailMessageKey, key);
    QFETCH(QMailMessageKey, expected);

    QCOMPARE(key, expected);
    // The flag is compared on its own, so a negation that was left as a flag where the comparison
    // should have been exchanged is caught whatever the equality operator takes into account.
    QCOMPARE(key.isNegated(), expected.isNegated());
}

// A row pairs a key with the ids that the fixture's messages should yield. Expected lists are in
// ascending order, since the queries give no sort key.
void tst_QmfData::queryMessages_data()
{
    QTest::addColumn<QMailMessageKey>("key");
    QTest::addColumn<QMailMessageIdList>("expected");

    typedef QMailMessageKey Key;
    const QString dontSend = QStringLiteral("dontSend");
    const QString yes = QStringLiteral("true");
    const QMailMessageIdList all = messageIds({Unread, ReadInProject, Archived, Queued, QueuedDontSend, QueuedSendable,
                                               QueuedTrashed, OtherAccount});
    // Used in several rows. It matches the messages 4, 5, 6 and 8: message 7 has the Outbox bit
    // too but is in the trash.
    const QMailMessageKey outbox = Key::status(QMailMessage::Outbox) & ~Key::status(QMailMessage::Trash);

    QTest::newRow("empty key matches all") << Key() << all;
    QTest::newRow("non-matching key") << Key::nonMatchingKey() << QMailMessageIdList();
    QTest::newRow("id") << Key::id(messageId(Archived)) << messageIds({Archived});
    QTest::newRow("id not equal") << Key::id(messageId(Archived), QMailDataComparator::NotEqual)
                                  << messageIds({Unread, ReadInProject, Queued, QueuedDontSend, QueuedSendable,
                                                 QueuedTrashed, OtherAccount});
    // The list names 8 before 1 and the result is 1, 8. The order within a key's list has no
    // influence on the order of the result.
    QTest::newRow("id list") << Key::id(messageIds({OtherAccount, Unread})) << messageIds({Unread, OtherAccount});
    QTest::newRow("id list excludes") << Key::id(messageIds({Unread, ReadInProject, Archived, Queued, QueuedDontSend,
                                                             QueuedSendable}),
                                                 QMailDataComparator::Excludes)
                                      << messageIds({QueuedTrashed, OtherAccount});
    // With several bits, one of them is enough. Messages 2 and 3 have Read and message 7 has
    // Trash; none has both, so a test for the full mask would find nothing.
    QTest::newRow("status includes is a bit test")
        << Key::status(QMailMessage::Read | QMailMessage::Trash)
        << messageIds({ReadInProject, Archived, QueuedTrashed});
    // Excludes wants none of the given bits to be set. Messages 2 and 3 drop out through Read and
    // 4 to 8 through Outbox, which leaves the first.
    QTest::newRow("status excludes") << Key::status(QMailMessage::Outbox | QMailMessage::Read, QMailDataComparator::Excludes)
                                     << messageIds({Unread});
    // Message 2 has Read as well, but its word is Incoming and Read together, so it is not equal.
    // Compare the bit test above, which does match it.
    QTest::newRow("status equal compares the word")
        << Key::status(QMailMessage::Read, QMailDataComparator::Equal) << messageIds({Archived});
    // Message 7 is in the result although it has the Outbox bit, because its word also contains
    // Trash and so differs.
    QTest::newRow("status not equal") << Key::status(QMailMessage::Outbox, QMailDataComparator::NotEqual)
                                      << messageIds({Unread, ReadInProject, Archived, QueuedTrashed});
    QTest::newRow("outbox and not trash") << outbox
                                          << messageIds({Queued, QueuedDontSend, QueuedSendable, OtherAccount});
    QTest::newRow("parent account") << Key::parentAccountId(accountId(AccountB)) << messageIds({OtherAccount});
    QTest::newRow("parent account not equal")
        << Key::parentAccountId(accountId(AccountB), QMailDataComparator::NotEqual)
        << messageIds({Unread, ReadInProject, Archived, Queued, QueuedDontSend, QueuedSendable, QueuedTrashed});
    QTest::newRow("parent folder") << Key::parentFolderId(folderId(ProjectsA)) << messageIds({ReadInProject});
    QTest::newRow("parent folder list") << Key::parentFolderId(folderIds({ProjectsA, InboxB}))
                                        << messageIds({ReadInProject, OtherAccount});
    // For a message the folder that it lies in counts as an ancestor: the message directly in
    // Inbox is found along with those one and two levels further down. For folders it is
    // different, see queryFolders_data().
    QTest::newRow("ancestor folders include the parent")
        << Key::ancestorFolderIds(folderId(InboxA)) << messageIds({Unread, ReadInProject, Archived});
    QTest::newRow("ancestor folders of a middle folder")
        << Key::ancestorFolderIds(folderId(ProjectsA)) << messageIds({ReadInProject, Archived});
    // Excluding by ancestor removes the whole tree below Inbox, which leaves the four messages in
    // the outbox. The account part keeps the message of the other account out.
    QTest::newRow("ancestor folders excludes")
        << (Key::parentAccountId(accountId(AccountA)) & Key::ancestorFolderIds(folderId(InboxA), QMailDataComparator::Excludes))
        << messageIds({Queued, QueuedDontSend, QueuedSendable, QueuedTrashed});
    // The folder key selects the folders whose parent is Inbox, which is Projects alone. Archive
    // lies one level deeper and Inbox is not its own parent, so just the message in Projects is
    // found.
    QTest::newRow("parent folder key") << Key::parentFolderId(QMailFolderKey::parentFolderId(folderId(InboxA)))
                                       << messageIds({ReadInProject});
    QTest::newRow("parent folder key excludes")
        << (Key::parentAccountId(accountId(AccountA))
            & Key::parentFolderId(QMailFolderKey::id(folderId(OutboxA)), QMailDataComparator::Excludes))
        << messageIds({Unread, ReadInProject, Archived});
    // The folder key matches Projects alone, yet the message in Archive is found too. Matching
    // folders are treated as ancestors, not just as parents.
    QTest::newRow("ancestor folder key, as ancestor folders")
        << Key::ancestorFolderIds(QMailFolderKey::id(folderId(ProjectsA))) << messageIds({ReadInProject, Archived});
    // Presence does not depend on the content: the fields holding true and false both count.
    QTest::newRow("custom present") << Key::customField(dontSend) << messageIds({QueuedDontSend, QueuedSendable});
    // Absent alone would also match the messages that are not in the outbox, since they have no
    // such field either. Within the outbox it leaves 4 and 8.
    QTest::newRow("custom absent") << (outbox & Key::customField(dontSend, QMailDataComparator::Absent))
                                   << messageIds({Queued, OtherAccount});
    QTest::newRow("custom equal") << Key::customField(dontSend, yes) << messageIds({QueuedDontSend});
    // NotEqual needs the field to exist with another text. Messages without the field are not
    // matched, so this is not the same as everything but the messages that equal it.
    QTest::newRow("custom not equal skips absent fields")
        << Key::customField(dontSend, yes, QMailDataComparator::NotEqual) << messageIds({QueuedSendable});
    // Finding what may be sent takes two alternatives, because NotEqual passes over messages
    // without the field. In the outbox of A are 4, 5 and 6; Absent contributes 4, NotEqual
    // contributes 6, and 5 is held back by its value of true.
    QTest::newRow("sendable outbox of one account")
        << ((outbox & Key::parentAccountId(accountId(AccountA)))
            & (Key::customField(dontSend, QMailDataComparator::Absent)
               | Key::customField(dontSend, yes, QMailDataComparator::NotEqual)))
        << messageIds({Queued, QueuedSendable});
    // Follows from exchanging Equal with NotEqual: message 6 alone is matched. A plain complement
    // would have returned seven messages, including those without the field.
    QTest::newRow("negated custom key is its inverse") << ~Key::customField(dontSend, yes)
                                                       << messageIds({QueuedSendable});
    QTest::newRow("negated sub-key") << (Key::parentAccountId(accountId(AccountA)) & ~Key::status(QMailMessage::Read))
                                     << messageIds({Unread, Queued, QueuedDontSend, QueuedSendable, QueuedTrashed});
    // The flag applies to the or as a whole, so a message must have neither bit. Archived has just
    // Read and is the one left over.
    QTest::newRow("negated or") << ~(Key::status(QMailMessage::Outbox) | Key::status(QMailMessage::Incoming))
                                << messageIds({Archived});
    QTest::newRow("or of arguments") << (Key::id(messageId(Unread)) | Key::parentFolderId(folderId(InboxB)))
                                     << messageIds({Unread, OtherAccount});
    // Keys that name their messages by id are answered from the named ids; these rows pin that
    // such keys match exactly what a pass over every message would.
    QTest::newRow("id list with unknown and repeated ids, in ascending order")
        << Key::id(QMailMessageIdList{messageId(OtherAccount), QMailMessageId(999), messageId(Unread),
                                      messageId(OtherAccount)})
        << messageIds({Unread, OtherAccount});
    // The ids narrow the candidates to 1, 4 and 7, and the rest of the key still has to hold for
    // them: 1 has no Outbox bit and 7 is in the trash.
    QTest::newRow("id list and status") << (Key::id(messageIds({Unread, Queued, QueuedTrashed})) & outbox)
                                        << messageIds({Queued});
    // The order in which the conditions were written makes no difference: the id list is second
    // here and still narrows the result.
    QTest::newRow("status, then an id list")
        << (Key::status(QMailMessage::Outbox) & Key::id(messageIds({Unread, Queued, QueuedTrashed})))
        << messageIds({Queued, QueuedTrashed});
    QTest::newRow("id list and a negated status")
        << (Key::id(messageIds({Unread, Queued, QueuedTrashed})) & ~Key::status(QMailMessage::Trash))
        << messageIds({Unread, Queued});
    // Lists longer than a few ids are looked up through a set.
    QMailMessageIdList longList = messageIds({Unread, Queued, QueuedTrashed});
    // The ids 100 to 119 belong to no message. They bring the list to 23 entries without changing
    // what it matches.
    for (int unknown = 100; unknown < 120; ++unknown)
        longList.append(QMailMessageId(unknown));
    // Anding a second negated key onto the first nests further sub-keys, and the long list has to
    // remain a condition next to them. Of 1, 4 and 7 the last drops out through Trash.
    QTest::newRow("long id list under two negated sub-keys")
        << (Key::id(longList) & ~Key::status(QMailMessage::Trash) & ~Key::status(QMailMessage::Read))
        << messageIds({Unread, Queued});
    // Excluding works through the long list too: of the seven messages of A, 1, 4 and 7 are named
    // and the other four are returned.
    QTest::newRow("long id list excludes")
        << (Key::id(longList, QMailDataComparator::Excludes) & Key::parentAccountId(accountId(AccountA)))
        << messageIds({ReadInProject, Archived, QueuedDontSend, QueuedSendable});
    QMailFolderIdList longFolders = folderIds({ProjectsA, InboxB});
    // As above with folder numbers: 20 that do not exist, which makes 22 entries of which two hold
    // messages.
    for (int unknown = 100; unknown < 120; ++unknown)
        longFolders.append(QMailFolderId(unknown));
    QTest::newRow("long parent folder list") << Key::parentFolderId(longFolders)
                                             << messageIds({ReadInProject, OtherAccount});
    // Both alternatives name ids, so the result is their union, 3 with 1 and 4, again in ascending
    // order.
    QTest::newRow("or of id arguments") << (Key::id(messageId(Archived)) | Key::id(messageIds({Unread, Queued})))
                                        << messageIds({Unread, Archived, Queued});
    // The ids sit in a nested or, one level below the and. That level allows 3 and 7, and the
    // negated status removes 7.
    QTest::newRow("id list inside an and of sub-keys")
        << ((Key::id(messageId(Archived)) | Key::id(messageId(QueuedTrashed))) & ~Key::status(QMailMessage::Trash))
        << messageIds({Archived});
    // Here the ids do not limit the result, because the other alternative can match messages that
    // they do not name. Message 7 comes in through its Trash bit alone.
    QTest::newRow("or of id and another property")
        << (Key::id(messageIds({Unread, Archived})) | Key::status(QMailMessage::Trash))
        << messageIds({Unread, Archived, QueuedTrashed});
    // A negated list asks for the messages it does not name, so looking just at the named ids
    // would find none. Seven are named and the eighth is the answer.
    QTest::newRow("negated id list") << ~Key::id(messageIds({Unread, ReadInProject, Archived, Queued, QueuedDontSend,
                                                              QueuedSendable, QueuedTrashed}))
                                     << messageIds({OtherAccount});
    QTest::newRow("id list and parent folder")
        << (Key::id(messageIds({Unread, Archived})) & Key::parentFolderId(folderId(InboxA)))
        << messageIds({Unread});
    // Equal compares the whole subject, so the three other subjects that start with the same word
    // are not matched.
    QTest::newRow("subject equal") << Key::subject(QStringLiteral("Queued")) << messageIds({Queued});
    // The text is given in lower case while the subjects start with a capital, so the search
    // within a text ignores case. The comma keeps the plain Queued subject out.
    QTest::newRow("subject includes") << Key::subject(QStringLiteral("queued,"), QMailDataComparator::Includes)
                                      << messageIds({QueuedDontSend, QueuedSendable, QueuedTrashed});
    QTest::newRow("subject excludes") << Key::subject(QStringLiteral("Queued"), QMailDataComparator::Excludes)
                                      << messageIds({Unread, ReadInProject, Archived, OtherAccount});
    QTest::newRow("sender includes") << (Key::sender(QStringLiteral("ann@"), QMailDataComparator::Includes)
                                         & Key::parentFolderId(folderId(InboxA)))
                                     << messageIds({Unread});
    // The fixture's sender has a display name as well. Equal accepts the bare address, so callers
    // need not know the name.
    QTest::newRow("sender equal address") << (Key::sender(QStringLiteral("ann@example.org"))
                                              & Key::parentFolderId(folderId(InboxB)))
                                          << messageIds({OtherAccount});
    QTest::newRow("preview matches none") << Key::preview(QStringLiteral("x"), QMailDataComparator::Includes)
                                          << QMailMessageIdList();
    QTest::newRow("server uid") << Key::serverUid(QStringLiteral("uid-Archived")) << messageIds({Archived});
    // The uids are listed with Archived first, and the messages still come back by ascending id.
    QTest::newRow("server uid list") << Key::serverUid(QStringList{QStringLiteral("uid-Archived"), QStringLiteral("uid-Unread")})
                                     << messageIds({Unread, Archived});
}

void tst_QmfData::queryMessages()
{
    QFETCH(QMailMessageKey, key);
    QFETCH(QMailMessageIdList, expected);

    QMailStore *store = QMailStore::instance();
    QCOMPARE(store->queryMessages(key), expected);
    // The count is a separate call to the store and has to agree with the query for every kind of
    // key in the table.
    QCOMPARE(store->countMessages(key), expected.size());
}

// The last two arguments are the limit and the offset. The key matches 4, 5, 6, 7 and 8, and the
// offset is counted within those matches, not in ids.
void tst_QmfData::queryMessagesPaging()
{
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey outbox = QMailMessageKey::status(QMailMessage::Outbox);
    QCOMPARE(store->queryMessages(outbox, QMailMessageSortKey(), 2, 0), messageIds({Queued, QueuedDontSend}));
    // Skips 4, 5 and 6 and takes the next two.
    QCOMPARE(store->queryMessages(outbox, QMailMessageSortKey(), 2, 3), messageIds({QueuedTrashed, OtherAccount}));
    // A limit of 0 means no limit and not an empty result. After skipping four matches one
    // remains.
    QCOMPARE(store->queryMessages(outbox, QMailMessageSortKey(), 0, 4), messageIds({OtherAccount}));
    // An offset beyond the five matches gives an empty list.
    QCOMPARE(store->queryMessages(outbox, QMailMessageSortKey(), 3, 9), QMailMessageIdList());
}

void tst_QmfData::queryFolders_data()
{
    QTest::addColumn<QMailFolderKey>("key");
    QTest::addColumn<QMailFolderIdList>("expected");

    typedef QMailFolderKey Key;
    QTest::newRow("empty key") << Key() << folderIds({InboxA, ProjectsA, ArchiveA, OutboxA, InboxB});
    QTest::newRow("parent account") << Key::parentAccountId(accountId(AccountA))
                                    << folderIds({InboxA, ProjectsA, ArchiveA, OutboxA});
    // A folder is not its own ancestor, so Inbox itself is missing from the result. A message key
    // with the same folder does include the messages lying directly in it.
    QTest::newRow("ancestors exclude the folder itself") << Key::ancestorFolderIds(folderId(InboxA))
                                                         << folderIds({ProjectsA, ArchiveA});
    // For the same reason Projects stays in when the folders below it are excluded; Archive alone
    // is dropped from the four folders of A.
    QTest::newRow("ancestor excludes") << (Key::parentAccountId(accountId(AccountA))
                                           & Key::ancestorFolderIds(folderId(ProjectsA), QMailDataComparator::Excludes))
                                       << folderIds({InboxA, ProjectsA, OutboxA});
    QTest::newRow("parent folder") << Key::parentFolderId(folderId(ProjectsA)) << folderIds({ArchiveA});
    QTest::newRow("id list") << Key::id(folderIds({InboxB, InboxA})) << folderIds({InboxA, InboxB});
    QTest::newRow("status") << Key::status(QMailFolder::Incoming) << folderIds({InboxA, InboxB});
    // populate() sets paths and no display names, so the name matched here comes from the path.
    // Both inboxes have it, and the negated account part removes the one of B.
    QTest::newRow("display name") << (Key::displayName(QStringLiteral("Inbox")) & ~Key::parentAccountId(accountId(AccountB)))
                                  << folderIds({InboxA});
    QTest::newRow("non-matching") << Key::nonMatchingKey() << QMailFolderIdList();
}

void tst_QmfData::queryFolders()
{
    QFETCH(QMailFolderKey, key);
    QFETCH(QMailFolderIdList, expected);

    // Both 0 arguments mean unrestricted: no limit and no offset.
    QCOMPARE(QMailStore::instance()->queryFolders(key, QMailFolderSortKey(), 0, 0), expected);
}

void tst_QmfData::queryAccounts()
{
    QMailStore *store = QMailStore::instance();
    // The extra parentheses are needed because the preprocessor would take the comma inside the
    // braces for a separator between macro arguments. The lists of one id below do without them.
    QCOMPARE(store->queryAccounts(), (QMailAccountIdList{accountId(AccountA), accountId(AccountB)}));
    QCOMPARE(store->queryAccounts(QMailAccountKey::status(QMailAccount::Enabled)), QMailAccountIdList{accountId(AccountA)});
    // Finds B through the lack of the Enabled bit, the counterpart of the line above.
    QCOMPARE(store->queryAccounts(QMailAccountKey::status(QMailAccount::Enabled, QMailDataComparator::Excludes)),
             QMailAccountIdList{accountId(AccountB)});
    QCOMPARE(store->queryAccounts(QMailAccountKey::customField(QStringLiteral("pushEnabled"), QStringLiteral("1"))),
             QMailAccountIdList{accountId(AccountA)});
    QCOMPARE(store->queryAccounts(QMailAccountKey::id(accountId(AccountB))), QMailAccountIdList{accountId(AccountB)});
}

void tst_QmfData::removalRecords_data()
{
    QTest::addColumn<int>("option");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("with removal records") << int(QMailStore::CreateRemovalRecord) << true;
    QTest::newRow("without removal records") << int(QMailStore::NoRemovalRecord) << false;
}

// Removes four messages in two calls and then looks at what the store remembers about them. A
// removal record keeps the account, server uid and folder of a message that no longer exists.
void tst_QmfData::removalRecords()
{
    QFETCH(int, option);
    QFETCH(bool, recorded);

    QMailStore *store = QMailStore::instance();
    const auto removalOption = QMailStore::MessageRemovalOption(option);
    // The signal is named as a string, so its argument type is looked up by name. The values can
    // be read back from the spy because the list type is registered under that name, which
    // idVariants() checks.
    QSignalSpy removed(store, SIGNAL(messagesRemoved(QMailMessageIdList)));

    QVERIFY(store->removeMessages(QMailMessageKey::id(messageIds({Unread, Archived, OtherAccount})), removalOption));
    QVERIFY(store->removeMessage(messageId(ReadInProject), removalOption));
    QCOMPARE(removed.count(), 2);
    // One call gives one signal with all its ids, even though the three messages belong to two
    // accounts. The second signal belongs to the single removal.
    QCOMPARE(removed.at(0).at(0).value<QMailMessageIdList>(), messageIds({Unread, Archived, OtherAccount}));
    QCOMPARE(removed.at(1).at(0).value<QMailMessageIdList>(), messageIds({ReadInProject}));
    QCOMPARE(store->countMessages(QMailMessageKey::parentAccountId(accountId(AccountB))), 0);
    // Loading a removed message does not fail outright: it returns a message without a valid id,
    // and the reason is in lastError(), which has to be read before a further call to the store.
    QCOMPARE(store->message(messageId(Unread)).id(), QMailMessageId());
    QCOMPARE(store->lastError(), QMailStore::InvalidId);

    const QMailMessageRemovalRecordList recordsOfA = store->messageRemovalRecords(accountId(AccountA));
    const QMailMessageRemovalRecordList recordsOfB = store->messageRemovalRecords(accountId(AccountB));
    const QMailMessageRemovalRecordList recordsOfArchive =
        store->messageRemovalRecords(accountId(AccountA), folderId(ArchiveA));
    // Without records there is nothing to purge, so this row ends here, with both accounts' lists
    // empty.
    if (!recorded) {
        QVERIFY(recordsOfA.isEmpty());
        QVERIFY(recordsOfB.isEmpty());
        return;
    }
    // Messages 1 and 3 from the first call and 2 from the second. The fourth removed message
    // belongs to B and has its record there.
    QCOMPARE(recordsOfA.size(), 3);
    QCOMPARE(recordsOfB,
             QMailMessageRemovalRecordList{QMailMessageRemovalRecord(accountId(AccountB), QStringLiteral("uid-Other account"),
                                                                     folderId(InboxB))});
    // Giving a folder narrows the records to the messages that lay in that folder itself; of the
    // three records of A one qualifies.
    QCOMPARE(recordsOfArchive.size(), 1);
    QCOMPARE(recordsOfArchive.first().serverUid(), QStringLiteral("uid-Archived"));
    QCOMPARE(recordsOfArchive.first().parentFolderId(), folderId(ArchiveA));

    // With a list of uids just those records go, here one of three. The call without a list clears
    // what is left for the account, and the record of B survives both.
    QVERIFY(store->purgeMessageRemovalRecords(accountId(AccountA), QStringList{QStringLiteral("uid-Unread")}));
    QCOMPARE(store->messageRemovalRecords(accountId(AccountA)).size(), 2);
    QVERIFY(store->purgeMessageRemovalRecords(accountId(AccountA)));
    QVERIFY(store->messageRemovalRecords(accountId(AccountA)).isEmpty());
    QCOMPARE(store->messageRemovalRecords(accountId(AccountB)).size(), 1);
}

// Removes a folder in the middle of the tree and then its account, and checks that everything
// below goes too and is announced.
void tst_QmfData::removeAccountCascades()
{
    QMailStore *store = QMailStore::instance();
    QSignalSpy messagesRemoved(store, SIGNAL(messagesRemoved(QMailMessageIdList)));
    QSignalSpy foldersRemoved(store, SIGNAL(foldersRemoved(QMailFolderIdList)));
    QSignalSpy accountsRemoved(store, SIGNAL(accountsRemoved(QMailAccountIdList)));

    QVERIFY(store->removeFolder(folderId(ProjectsA)));
    QCOMPARE(foldersRemoved.count(), 1);
    // One signal carries the folder and the one below it. The takeFirst() calls empty the spies,
    // so that first() further down refers to the removal of the account.
    QCOMPARE(foldersRemoved.takeFirst().at(0).value<QMailFolderIdList>(), folderIds({ProjectsA, ArchiveA}));
    QCOMPARE(messagesRemoved.takeFirst().at(0).value<QMailMessageIdList>(), messageIds({ReadInProject, Archived}));

    QVERIFY(store->removeAccount(accountId(AccountA)));
    QCOMPARE(accountsRemoved.count(), 1);
    QCOMPARE(accountsRemoved.first().at(0).value<QMailAccountIdList>(), QMailAccountIdList{accountId(AccountA)});
    // Projects and Archive are already gone, so just the two remaining folders are reported, and
    // likewise the five messages still left in the account.
    QCOMPARE(foldersRemoved.first().at(0).value<QMailFolderIdList>(), folderIds({InboxA, OutboxA}));
    QCOMPARE(messagesRemoved.first().at(0).value<QMailMessageIdList>(),
             messageIds({Unread, Queued, QueuedDontSend, QueuedSendable, QueuedTrashed}));
    QCOMPARE(store->queryFolders(), folderIds({InboxB}));
    QCOMPARE(store->queryMessages(), messageIds({OtherAccount}));
    QCOMPARE(store->queryAccounts(), QMailAccountIdList{accountId(AccountB)});
    // A second removal is refused with InvalidId instead of passing silently.
    QVERIFY(!store->removeAccount(accountId(AccountA)));
    QCOMPARE(store->lastError(), QMailStore::InvalidId);
}

// The mask says which bits to touch and the last argument whether to set or clear them. Other bits
// and other fields of the messages are left as they were.
void tst_QmfData::updateMessagesMetaData()
{
    QMailStore *store = QMailStore::instance();
    QSignalSpy updated(store, SIGNAL(messagesUpdated(QMailMessageIdList)));

    const QMailMessageKey key = QMailMessageKey::id(messageIds({Queued, QueuedSendable}));
    QVERIFY(store->updateMessagesMetaData(key, QMailMessage::Outbox, false));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.takeFirst().at(0).value<QMailMessageIdList>(), messageIds({Queued, QueuedSendable}));
    // Outbox was the one bit in the word, so clearing it leaves 0. The neighbouring message, which
    // the key does not name, still has it.
    QCOMPARE(store->message(messageId(Queued)).status(), quint64(0));
    QCOMPARE(store->message(messageId(QueuedDontSend)).status(), QMailMessage::Outbox);

    QVERIFY(store->updateMessagesMetaData(QMailMessageKey::id(messageId(Queued)), QMailMessage::Sent | QMailMessage::Read,
                                          true));
    // Setting two bits on a word of 0 gives exactly those two. Message 6 was updated in the first
    // call and is untouched by this one.
    QCOMPARE(store->message(messageId(Queued)).status(), QMailMessage::Sent | QMailMessage::Read);
    QCOMPARE(store->message(messageId(QueuedSendable)).status(), quint64(0));
    // Changing the status does not disturb the custom fields.
    QCOMPARE(store->message(messageId(QueuedSendable)).customField(QStringLiteral("dontSend")), QStringLiteral("false"));

    updated.clear();
    // A key that matches nothing counts as success and emits no signal, so a caller cannot tell
    // from the return value whether a message was changed.
    QVERIFY(store->updateMessagesMetaData(QMailMessageKey::nonMatchingKey(), QMailMessage::Read, true));
    QCOMPARE(updated.count(), 0);
}

// Asks for the same four messages with different sets of properties. What makes results equal for
// ReturnDistinct is just the properties asked for.
void tst_QmfData::messagesMetaDataHoldsOnlyWhatWasAsked_data()
{
    QTest::addColumn<int>("properties");
    QTest::addColumn<int>("option");
    QTest::addColumn<QList<int>>("from"); // the messages whose data the results hold, in order

    const int folderAndId = int(QMailMessageKey::Id | QMailMessageKey::ParentFolderId);
    const QList<int> all{Unread, Queued, QueuedDontSend, QueuedTrashed};
    QTest::newRow("id and folder, all") << folderAndId << int(QMailStore::ReturnAll) << all;
    // With the id among the properties no two results are equal, so distinct drops nothing.
    QTest::newRow("id and folder, distinct") << folderAndId << int(QMailStore::ReturnDistinct) << all;
    // Three of the four results hold the same folder, Outbox, and ReturnAll keeps the repeats. The
    // distinct row that follows reduces them to message 4.
    QTest::newRow("folder, all") << int(QMailMessageKey::ParentFolderId) << int(QMailStore::ReturnAll) << all;
    // Of equal results the first, in id order, is kept.
    QTest::newRow("folder, distinct") << int(QMailMessageKey::ParentFolderId) << int(QMailStore::ReturnDistinct)
                                      << QList<int>{Unread, Queued};
    // Messages 4 and 5 agree in status and account, so 5 is dropped. Message 7 has the Trash bit
    // in addition and remains as a result of its own.
    QTest::newRow("status and account, distinct")
        << int(QMailMessageKey::Status | QMailMessageKey::ParentAccountId) << int(QMailStore::ReturnDistinct)
        << QList<int>{Unread, Queued, QueuedTrashed};
}

void tst_QmfData::messagesMetaDataHoldsOnlyWhatWasAsked()
{
    QFETCH(int, properties);
    QFETCH(int, option);
    QFETCH(QList<int>, from);
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey::Properties asked(properties);

    // The ids are passed as 7, 1, 5, 4 while the expected numbers are ascending, so the rows also
    // fix the order of the results.
    const QMailMessageMetaDataList found = store->messagesMetaData(
        QMailMessageKey::id(messageIds({QueuedTrashed, Unread, QueuedDontSend, Queued})), asked,
        QMailStore::ReturnOption(option));
    QCOMPARE(found.size(), from.size());
    for (int i = 0; i < found.size(); ++i) {
        const QMailMessageMetaData &data = found.at(i);
        // The expected values come from the store's complete metadata for the message. In the
        // distinct rows, from names which of several equal messages stands for the rest.
        const QMailMessageMetaData whole = store->messageMetaData(messageId(from.at(i)));
        // A property that was not asked for must have its default value: an invalid id here, 0 for
        // the status. Code that uses such a result has to request what it reads, because a missing
        // property looks like an unset one.
        QCOMPARE(data.id(), asked & QMailMessageKey::Id ? whole.id() : QMailMessageId());
        QCOMPARE(data.parentFolderId(), asked & QMailMessageKey::ParentFolderId ? whole.parentFolderId() : QMailFolderId());
        QCOMPARE(data.parentAccountId(), asked & QMailMessageKey::ParentAccountId ? whole.parentAccountId() : QMailAccountId());
        QCOMPARE(data.status(), asked & QMailMessageKey::Status ? whole.status() : quint64(0));
        // Never asked for here: left out of every result.
        QCOMPARE(data.subject(), QString());
        QCOMPARE(data.serverUid(), QString());
        QCOMPARE(data.from(), QMailAddress());
        QVERIFY(data.customFields().isEmpty());
    }
    // Reading metadata, for the results as well as for the comparison, must not load a whole
    // message. The count started at 0 because init() cleared the store.
    QCOMPARE(store->fullMessageLoads(), 0);
}

// Sorts the ways of reading a message into those that load it whole and those that do not. Tests
// of other code can then use fullMessageLoads() to see which way that code took.
void tst_QmfData::wholeMessagesAreCounted()
{
    // Metadata costs QMF's store a row; a whole message also a read of its body.
    QMailStore *store = QMailStore::instance();
    QCOMPARE(store->fullMessageLoads(), 0);
    // Three ways to metadata: by id from the store, through the constructor and as a query. None
    // of them raises the count.
    store->messageMetaData(messageId(Unread));
    QMailMessageMetaData byId(messageId(Unread));
    store->messagesMetaData(QMailMessageKey(), QMailMessageKey::Status);
    QCOMPARE(store->fullMessageLoads(), 0);
    // Three ways to a whole message: by id from the store, by id through the constructor, and by
    // server uid with its account. Each counts once, hence 3 below.
    store->message(messageId(Unread));
    QMailMessage loaded(messageId(Queued));
    QMailMessage byUid(QStringLiteral("uid-Unread"), accountId(AccountA));
    QCOMPARE(store->fullMessageLoads(), 3);
    // Clearing the store resets the count as well as the content, so a count does not carry over
    // from one test to the next.
    store->clearContent();
    QCOMPARE(store->fullMessageLoads(), 0);
}

// Walks an account, a folder and a message through adding and updating, and checks that the
// matching signal names the object. The steps build on each other: the folder needs the new
// account's id and the message needs the folder's.
void tst_QmfData::changeSignals()
{
    QMailStore *store = QMailStore::instance();
    QSignalSpy accountsAdded(store, SIGNAL(accountsAdded(QMailAccountIdList)));
    QSignalSpy accountsUpdated(store, SIGNAL(accountsUpdated(QMailAccountIdList)));
    QSignalSpy foldersAdded(store, SIGNAL(foldersAdded(QMailFolderIdList)));
    QSignalSpy foldersUpdated(store, SIGNAL(foldersUpdated(QMailFolderIdList)));
    QSignalSpy messagesAdded(store, SIGNAL(messagesAdded(QMailMessageIdList)));
    QSignalSpy messagesUpdated(store, SIGNAL(messagesUpdated(QMailMessageIdList)));

    // Every signal has been emitted by the time the changing call returns.
    QMailAccount account;
    QMailAccountConfiguration config;
    QVERIFY(store->addAccount(&account, &config));
    // The fixture used accounts 1 and 2, so this one is 3. The store writes the id into both
    // objects passed by pointer, which the rest of the test uses.
    QCOMPARE(account.id(), accountId(3));
    QCOMPARE(config.id(), accountId(3));
    QCOMPARE(accountsAdded.count(), 1);
    QCOMPARE(accountsAdded.first().at(0).value<QMailAccountIdList>(), QMailAccountIdList{account.id()});

    account.setStatus(QMailAccount::Enabled, true);
    QVERIFY(store->updateAccount(&account));
    QCOMPARE(accountsUpdated.count(), 1);
    QCOMPARE(accountsUpdated.first().at(0).value<QMailAccountIdList>(), QMailAccountIdList{account.id()});
    // Loads a fresh account by id, so the status compared is the stored one and not that of the
    // local object.
    QCOMPARE(QMailAccount(account.id()).status(), QMailAccount::Enabled);

    QMailFolder folder(QStringLiteral("Sent"), QMailFolderId(), account.id());
    QVERIFY(store->addFolder(&folder));
    QCOMPARE(foldersAdded.first().at(0).value<QMailFolderIdList>(), QMailFolderIdList{folder.id()});
    folder.setDisplayName(QStringLiteral("Sent items"));
    QVERIFY(store->updateFolder(&folder));
    QCOMPARE(foldersUpdated.first().at(0).value<QMailFolderIdList>(), QMailFolderIdList{folder.id()});
    // Read back through a new object for the same reason: the local folder has had the new name
    // since before the update.
    QCOMPARE(QMailFolder(folder.id()).displayName(), QStringLiteral("Sent items"));

    QMailMessage message;
    message.setParentFolderId(folder.id());
    message.setParentAccountId(account.id());
    QVERIFY(store->addMessage(&message));
    QCOMPARE(messagesAdded.first().at(0).value<QMailMessageIdList>(), QMailMessageIdList{message.id()});
    message.setSubject(QStringLiteral("changed"));
    QVERIFY(store->updateMessage(&message));
    QCOMPARE(messagesUpdated.first().at(0).value<QMailMessageIdList>(), QMailMessageIdList{message.id()});
    QCOMPARE(QMailMessage(message.id()).subject(), QStringLiteral("changed"));

    // Refused changes emit nothing.
    QVERIFY(!store->addMessage(&message));
    // The message already has an id from being added above, so adding it again is refused as a
    // conflict, not stored as a second copy.
    QCOMPARE(store->lastError(), QMailStore::ConstraintFailure);
    QMailMessage orphan;
    // Folder 99 does not exist. A message whose parent folder is unknown is refused, even though
    // it has no id yet.
    orphan.setParentFolderId(folderId(99));
    QVERIFY(!store->addMessage(&orphan));
    QMailFolder unknown;
    unknown.setId(folderId(99));
    QVERIFY(!store->updateFolder(&unknown));
    // Read directly after the refused folder update, so the error belongs to that call.
    QCOMPARE(store->lastError(), QMailStore::InvalidId);
    // Still 1 from the successful calls, so neither refused message nor the refused folder has
    // caused a signal.
    QCOMPARE(messagesAdded.count(), 1);
    QCOMPARE(foldersUpdated.count(), 1);
}

// A location is a chain of part numbers joined by dots, and the extended form puts the message id
// and a hyphen in front. The two validity columns differ when the parts are well formed but no
// message id was given.
void tst_QmfData::partLocation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("validExtended");
    QTest::addColumn<quint64>("message");
    QTest::addColumn<QString>("parts");
    QTest::addColumn<QString>("extended");

    // Valid as a chain of parts but not in the extended sense. Since no message is named, its id
    // is 0 and the extended form is written as 0-1.2.
    QTest::newRow("part numbers") << "1.2" << true << false << quint64(0) << "1.2"
                                  << "0-1.2";
    QTest::newRow("extended form") << "1234-1.2" << true << true << quint64(1234) << "1.2"
                                   << "1234-1.2";
    QTest::newRow("single part extended") << "7-3" << true << true << quint64(7) << "3"
                                          << "7-3";
    // The last number has two digits, which shows that the text is split at the dots and not by
    // character.
    QTest::newRow("deep nesting") << "2.1.4.10" << true << false << quint64(0) << "2.1.4.10"
                                  << "0-2.1.4.10";
    QTest::newRow("empty text") << "" << false << false << quint64(0) << ""
                                << "0-";
    // Part numbers start at 1, so 0 makes the text invalid. Nothing of it is kept, not even the
    // leading 1 that was well formed.
    QTest::newRow("part zero") << "1.0" << false << false << quint64(0) << ""
                               << "0-";
    QTest::newRow("empty part") << "1..2" << false << false << quint64(0) << ""
                                << "0-";
    // An id without parts is no location. The 12 is discarded too, and the message id reads as 0.
    QTest::newRow("no parts after id") << "12-" << false << false << quint64(0) << ""
                                       << "0-";
    QTest::newRow("letters in id") << "x1-2" << false << false << quint64(0) << ""
                                   << "0-";
}

void tst_QmfData::partLocation()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, validExtended);
    QFETCH(quint64, message);
    QFETCH(QString, parts);
    QFETCH(QString, extended);

    const QMailMessagePart::Location location(text);
    // The argument says whether a message id is required. It is by default, as the next line
    // shows, so code that works with bare part numbers has to pass false.
    QCOMPARE(location.isValid(false), valid);
    QCOMPARE(location.isValid(), validExtended);
    QCOMPARE(location.containingMessageId().toULongLong(), message);
    QCOMPARE(location.toString(false), parts);
    QCOMPARE(location.toString(true), extended);
    // The extended form can be parsed back to an equal location, also when the id is 0. Invalid
    // locations are left out, because their text, such as 0-, does not parse.
    if (valid)
        QCOMPARE(QMailMessagePart::Location(location.toString(true)), location);

    // The change is made to a copy. The parts stay the same and the id becomes 55, which makes the
    // copy unequal to the original and shows that the original did not change with it.
    QMailMessagePartContainer::Location moved = location;
    moved.setContainingMessageId(messageId(55));
    QCOMPARE(moved.toString(false), parts);
    QVERIFY(moved != location);

    const QVariant variant = QVariant::fromValue(moved);
    // The variant was made from a variable of the container's type and is looked up under the
    // part's name. Both lead to one meta-type, so the cast below finds the value.
    QCOMPARE(variant.userType(), typeIdOf("QMailMessagePart::Location"));
    QCOMPARE(qvariant_cast<QMailMessagePart::Location>(variant), moved);
}

// Gives the number 9 in various wrappings. An id comes out just where the variant holds that very
// id type; in the other rows the cast yields an invalid id, which reads as 0.
void tst_QmfData::idVariants_data()
{
    QTest::addColumn<QVariant>("variant");
    QTest::addColumn<quint64>("folder");
    QTest::addColumn<quint64>("account");

    QTest::newRow("folder id") << QVariant(QMailFolderId(9)) << quint64(9) << quint64(0);
    QTest::newRow("account id") << QVariant(QMailAccountId(9)) << quint64(0) << quint64(9);
    QTest::newRow("invalid folder id") << QVariant(QMailFolderId()) << quint64(0) << quint64(0);
    // An integer does not turn into an id, whatever its width. Code that stores an id in a variant
    // as a plain number gets an invalid id when it casts to the id type.
    QTest::newRow("integer") << QVariant(9) << quint64(0) << quint64(0);
    QTest::newRow("unsigned long long") << QVariant(quint64(9)) << quint64(0) << quint64(0);
    QTest::newRow("text") << QVariant(QStringLiteral("9")) << quint64(0) << quint64(0);
    QTest::newRow("message id") << QVariant(QMailMessageId(9)) << quint64(0) << quint64(0);
    QTest::newRow("null variant") << QVariant() << quint64(0) << quint64(0);
}

void tst_QmfData::idVariants()
{
    QFETCH(QVariant, variant);
    QFETCH(quint64, folder);
    QFETCH(quint64, account);

    // Both casts are made on the same variant, so a folder id is also shown not to pass for an
    // account id, and the other way round.
    QCOMPARE(qvariant_cast<QMailFolderId>(variant).toULongLong(), folder);
    QCOMPARE(qvariant_cast<QMailAccountId>(variant).toULongLong(), account);

    // Queued connections and string-based connects look types up by the names in signatures.
    for (const char *name : {"QMailAccountId", "QMailFolderId", "QMailMessageId", "QMailAccountIdList",
                             "QMailFolderIdList", "QMailMessageIdList", "QMailMessageKey", "QMailFolderKey",
                             "QMailMessageSortKey", "QMailMessagePartContainer::Location"})
        QVERIFY2(typeIdOf(name) != QMetaType::UnknownType, name);
}

// Covers the status constants of messages, folders and accounts. Code combines them into masks,
// which works only if each has one bit that no other constant of its class shares.
void tst_QmfData::statusBitsAreDistinctSingleBits()
{
    const QList<QList<quint64> > families = {
        {QMailMessage::Incoming, QMailMessage::Outgoing, QMailMessage::Sent, QMailMessage::Replied,
         QMailMessage::RepliedAll, QMailMessage::Forwarded, QMailMessage::ContentAvailable,
         QMailMessage::PartialContentAvailable, QMailMessage::Read, QMailMessage::Removed, QMailMessage::ReadElsewhere,
         QMailMessage::New, QMailMessage::Trash, QMailMessage::HasAttachments, QMailMessage::Draft, QMailMessage::Outbox,
         QMailMessage::Junk, QMailMessage::LocalOnly, QMailMessage::Temporary, QMailMessage::Important,
         QMailMessage::TransmitFromExternal, QMailMessage::HasUnresolvedReferences},
        {QMailFolder::SynchronizationEnabled, QMailFolder::Synchronized, QMailFolder::PartialContent,
         QMailFolder::Removed, QMailFolder::Incoming, QMailFolder::Outgoing, QMailFolder::Sent, QMailFolder::Trash,
         QMailFolder::Drafts, QMailFolder::Junk, QMailFolder::ChildCreationPermitted, QMailFolder::RenamePermitted,
         QMailFolder::DeletionPermitted, QMailFolder::NonMail, QMailFolder::MessagesPermitted, QMailFolder::ReadOnly,
         QMailFolder::Favourite},
        {QMailAccount::SynchronizationEnabled, QMailAccount::Synchronized, QMailAccount::AppendSignature,
         QMailAccount::UserEditable, QMailAccount::UserRemovable, QMailAccount::PreferredSender,
         QMailAccount::MessageSource, QMailAccount::CanRetrieve, QMailAccount::MessageSink, QMailAccount::CanTransmit,
         QMailAccount::Enabled, QMailAccount::CanReferenceExternalData, QMailAccount::CanTransmitViaReference,
         QMailAccount::CanCreateFolders, QMailAccount::UseSmartReply, QMailAccount::CanSearchOnServer,
         QMailAccount::HasPersistentConnection},
    };
    for (const QList<quint64> &bits : families) {
        // Starts afresh for each class. Constants of different classes may share a bit, since they
        // are used on different status words.
        quint64 seen = 0;
        for (quint64 bit : bits) {
            // Subtracting 1 and anding clears the lowest bit that is set, so 0 remains for a power
            // of two: 8 and 7 give 0, while 12 and 11 give 8. Zero would pass that test too and is
            // ruled out separately.
            QVERIFY(bit != 0 && (bit & (bit - 1)) == 0);
            // Holds the bits met so far in the class; an overlap means that two constants would be
            // set and cleared together.
            QVERIFY((seen & bit) == 0);
            seen |= bit;
        }
        // Not handed out in declaration order, so that code leaning on the numbers (a mask of
        // "every bit below Outbox", a table indexed by bit) fails here as it would under QMF.
        QVERIFY(!std::is_sorted(bits.cbegin(), bits.cend()));
        // Going through the list backwards also rules out a strictly descending order.
        QVERIFY(!std::is_sorted(bits.crbegin(), bits.crend()));
    }
}

// An account may record a standard folder for some purposes, but not for the outbox. The store
// drops that entry and the call still succeeds, so the result has to be read back to notice.
void tst_QmfData::outboxStandardFolderIsRefused()
{
    QMailStore *store = QMailStore::instance();
    QMailAccount account;
    account.setName(QStringLiteral("account"));
    // The configuration may be left out by passing a null pointer.
    QVERIFY(store->addAccount(&account, nullptr));
    QMailFolder inbox(QStringLiteral("Inbox"), QMailFolderId(), account.id());
    QMailFolder outbox(QStringLiteral("Outbox"), QMailFolderId(), account.id());
    QVERIFY(store->addFolder(&inbox));
    QVERIFY(store->addFolder(&outbox));

    // Set before the account is first stored and when it is updated: neither is kept.
    QMailAccount fresh;
    fresh.setStandardFolder(QMailFolder::OutboxFolder, outbox.id());
    // Succeeds in spite of the outbox entry. The account read back by its id has none.
    QVERIFY(store->addAccount(&fresh, nullptr));
    QVERIFY(!store->account(fresh.id()).standardFolder(QMailFolder::OutboxFolder).isValid());

    // The inbox is set in the same update as a control: it is kept, so the missing outbox is not
    // due to the update having had no effect on standard folders.
    account.setStandardFolder(QMailFolder::InboxFolder, inbox.id());
    account.setStandardFolder(QMailFolder::OutboxFolder, outbox.id());
    QVERIFY(store->updateAccount(&account));
    const QMailAccount stored = store->account(account.id());
    QCOMPARE(stored.standardFolder(QMailFolder::InboxFolder), inbox.id());
    QVERIFY(!stored.standardFolder(QMailFolder::OutboxFolder).isValid());
    // The entry is gone from the map as well, and not present with an invalid id. Code that
    // iterates over the standard folders does not meet it.
    QVERIFY(!stored.standardFolders().contains(QMailFolder::OutboxFolder));
}

// A configuration shares its data between copies until one of them is changed through a non-const
// access. The test follows that sharing with a reference that writes past it, then with a normal
// write, and at last through the store.
void tst_QmfData::serviceConfigurationReferencesSharedData()
{
    QMailAccountConfiguration original;
    QVERIFY(original.addServiceConfiguration(QStringLiteral("zelmail")));
    // A service can be added once; the second attempt returns false and leaves the configuration
    // usable.
    QVERIFY(!original.addServiceConfiguration(QStringLiteral("zelmail")));
    QVERIFY(original.addServiceConfiguration(QStringLiteral("alpha")));
    // The names come back in alphabetical order, not in the order in which they were added.
    QCOMPARE(original.services(), (QStringList{QStringLiteral("alpha"), QStringLiteral("zelmail")}));

    // Through a const reference the object inside the shared data is reached, so a write made
    // through it is seen by every copy that shares that data.
    const QMailAccountConfiguration shared = original;
    // The variable is const so that the const accessor is chosen, which returns a reference
    // without detaching. The cast then allows a write through it, and that write reaches the
    // shared data.
    auto &view = const_cast<QMailAccountConfiguration::ServiceConfiguration &>(
        shared.serviceConfiguration(QStringLiteral("zelmail")));
    view.setValue(QStringLiteral("server"), QStringLiteral("mail.example.org"));
    QCOMPARE(shared.serviceConfiguration(QStringLiteral("zelmail")).value(QStringLiteral("server")),
             QStringLiteral("mail.example.org"));
    // Nothing was written to original by name. It shows the new server because it still shares its
    // data with the const copy.
    QCOMPARE(original.serviceConfiguration(QStringLiteral("zelmail")).value(QStringLiteral("server")),
             QStringLiteral("mail.example.org"));

    // The non-const accessor detaches: the copy changes alone.
    QMailAccountConfiguration copy = original;
    // The copy gets data of its own before the write, including its own service objects. If just
    // the outer data were copied, the new server would appear in original as well.
    copy.serviceConfiguration(QStringLiteral("zelmail")).setValue(QStringLiteral("server"), QStringLiteral("other"));
    QCOMPARE(original.serviceConfiguration(QStringLiteral("zelmail")).value(QStringLiteral("server")),
             QStringLiteral("mail.example.org"));
    // The reference still leads to the data of original and the const copy, so it keeps the
    // earlier value.
    QCOMPARE(view.value(QStringLiteral("server")), QStringLiteral("mail.example.org"));

    // The store keeps the configuration and stamps the account id on every service.
    QMailAccount account;
    QVERIFY(QMailStore::instance()->addAccount(&account, &copy));
    // Reads the configuration by account id from the store, which shows that it holds what copy
    // had and not what original has.
    const QMailAccountConfiguration loaded(account.id());
    QCOMPARE(loaded.serviceConfiguration(QStringLiteral("zelmail")).id(), account.id());
    QCOMPARE(loaded.serviceConfiguration(QStringLiteral("zelmail")).value(QStringLiteral("server")),
             QStringLiteral("other"));
    // A value that was not set reads as a null text. The server of one service does not show up in
    // another.
    QVERIFY(loaded.serviceConfiguration(QStringLiteral("alpha")).value(QStringLiteral("server")).isNull());
}

void tst_QmfData::configurationOfAnAccountNotHeld()
{
    // QMF's store says so, as it does when a service is made for an account it does not hold.
    const QByteArray warning = QByteArray::number(QCoreApplication::applicationPid()) + " Unable to accountConfiguration";
    // Has to be announced before the constructor that causes it. Qt Test compares the whole text,
    // so the process id in front is part of it, and the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    const QMailAccountConfiguration missing(QMailAccountId(quint64(999)));
    // The result is an empty configuration without a valid id, so callers can recognise it by the
    // id.
    QVERIFY(missing.services().isEmpty());
    QVERIFY(!missing.id().isValid());
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// The current line's trace is a Qt logging category, "org.qt.messageserver", whose debug output
// is off until a rule switches it on; the mail store has one of its own.
void tst_QmfData::messagingLog_data()
{
    // evaluated counts how often the operands of the log statement were computed, which tells
    // output that was skipped altogether from output that was computed and then dropped.
    QTest::addColumn<int>("logSwitch");
    QTest::addColumn<int>("evaluated");
    QTest::addColumn<QStringList>("messages");

    // A disabled category skips the whole statement, so the counter in it stays at 0. Operands of
    // a log line must not have effects that the program needs.
    QTest::newRow("off by default") << int(CategoryDefault) << 0 << QStringList();
    QTest::newRow("switched on by a rule")
        << int(CategoryOn) << 1
        << QStringList{QStringLiteral("0 org.qt.messageserver ZelService::startWaiting() 1 \"quoted\"")};
}

void tst_QmfData::messagingLog()
{
    QFETCH(int, logSwitch);

    // The list is global and still holds what the previous row captured.
    loggedMessages.clear();
    int evaluated = 0;
    // Capturing is limited to the few lines that log. No check that could return early stands
    // between installing the handler and restoring it, so a failing row does not leave Qt Test's
    // own messages going into the list.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    if (logSwitch == CategoryOn)
        QLoggingCategory::setFilterRules(QStringLiteral("org.qt.messageserver.debug=true"));
    qCDebug(lcMessaging) << "ZelService::startWaiting()" << ++evaluated << QStringLiteral("quoted");
    // Taken while the row's rule is in force and checked later, when the handler has been
    // restored. Warnings have to be on in both rows, whether or not debug output is.
    const bool warningsOn = lcMessaging().isWarningEnabled();
    // Drops the rule again, since it applies to the whole process.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);

    // QTEST compares the variable with the column of that name in the current row.
    QTEST(evaluated, "evaluated");
    QTEST(loggedMessages, "messages");
    QVERIFY(warningsOn);
    QCOMPARE(QString::fromLatin1(lcMailStore().categoryName()), QStringLiteral("org.qt.mailstore"));
}
#else
void tst_QmfData::messagingLog_data()
{
    // evaluated tells two kinds of silence apart: 0 when the log statement was skipped as a whole,
    // 1 when its operands were computed and the finished line was dropped afterwards.
    QTest::addColumn<int>("logSwitch");
    QTest::addColumn<int>("evaluated");
    QTest::addColumn<QStringList>("messages");

    // A plain debug message of no category, as QDebug(QtDebugMsg) makes it.
    const QString line = QStringLiteral("0 - Messaging :  ZelService::startWaiting() 1 \"quoted\"");
    // The macro's expression is compiled in this translation unit but its operands are not
    // evaluated, so the increment in it has no effect.
    QTest::newRow("code that does not ask for it") << int(CompiledOut) << 0 << QStringList();
    QTest::newRow("code that defines QMF_ENABLE_LOGGING") << int(LoggingEnabled) << 1 << QStringList{line};
    // What Qt does with uncategorised debug output applies to it: the way to silence it.
    QTest::newRow("default category's debug off") << int(DefaultCategoryOff) << 1 << QStringList();
    // QMF's own switch, in the application's settings: off, nothing is even evaluated; the
    // settings are read again after qMailLoggersRecreate(), so on again, the line is back.
    QTest::newRow("switched off in QMF's settings") << int(SettingsOff) << 0 << QStringList();
    // The counter is 1 although the setup logs as well, because that earlier call is given a
    // counter of its own and happens before capturing starts.
    QTest::newRow("switched on again in QMF's settings") << int(SettingsOn) << 1 << QStringList{line};
}

void tst_QmfData::messagingLog()
{
    QFETCH(int, logSwitch);

    loggedMessages.clear();
    int evaluated = 0;
    // Lives until the function returns, so the cleanup of the settings at the end still finds its
    // files in place.
    QTemporaryDir settingsDirectory;
    if (logSwitch == SettingsOff || logSwitch == SettingsOn) {
        QVERIFY(settingsDirectory.isValid());
        // Applies to QSettings objects created afterwards, so it comes before the first one. It
        // directs the user's settings for this process to the temporary directory.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDirectory.path());
        // Both rows first switch it off and have it read, so the second shows that it is read again.
        QSettings().setValue(QStringLiteral("LogCategories/Messaging"), 0);
        // The loggers keep what they read, so a changed setting takes effect only after this call.
        qMailLoggersRecreate();
        int unused = 0;
        logWithLoggingEnabled(&unused);
        // Confirms that the first reading did switch the category off. Otherwise the row that
        // switches it on again would pass even if the settings were never read.
        QCOMPARE(unused, 0);
        if (logSwitch == SettingsOn)
            QSettings().setValue(QStringLiteral("LogCategories/Messaging"), 1);
        // Needed in both rows: it makes the 1 known in the second and reads the 0 once more in the
        // first.
        qMailLoggersRecreate();
    }
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    // This rule acts later than QMF's own switch: the line is put together, so the counter rises
    // to 1, and Qt then drops it before it reaches the handler.
    if (logSwitch == DefaultCategoryOff)
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // Where the macro is expanded decides the outcome: here it stands in this translation unit,
    // and in the other branch in the one that defines QMF_ENABLE_LOGGING. The operands are meant
    // to match, so both would give the same line.
    if (logSwitch == CompiledOut) {
        qMailLog(Messaging) << "ZelService::startWaiting()" << ++evaluated << QStringLiteral("quoted");
    } else {
        logWithLoggingEnabled(&evaluated);
    }
    // The rule and the handler are undone before the comparisons below, because a failed
    // comparison leaves the function.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    if (logSwitch == SettingsOff || logSwitch == SettingsOn) {
        // Removing the setting is not enough, as the loggers would go on with what they have read;
        // hence the second call. Both come before the temporary directory goes away on return.
        QSettings().remove(QStringLiteral("LogCategories"));
        qMailLoggersRecreate();
    }

    // Compares with the column of that name. For the row on the default category it is this check,
    // not the empty message list, that shows the statement was evaluated.
    QTEST(evaluated, "evaluated");
    QTEST(loggedMessages, "messages");
}
#endif

// Creates a QCoreApplication and no GUI application, so the tests run without a display. The class
// has Q_OBJECT in a source file, which is why the generated moc code is included after it.
QTEST_GUILESS_MAIN(tst_QmfData)

#include "tst_qmfdata.moc"
