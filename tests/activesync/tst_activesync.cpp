/*
 * Checks the client side of the mail daemon's interface: the D-Bus form of the search records, the
 * call proxy, the notifier socket paths and the shared-memory segment of synchronisation states.
 * One process plays both ends: an echo object and a fake daemon sit on the session bus connection,
 * and calls reach them from a second connection named "other". Blocking calls go through
 * callWhileServing, because the main thread has to serve the objects that answer. The segment
 * tests plant System V segments or run the writer, then ask the one shared reader what it sees.
 * Key and reader outlive a single test, so what a test plants must be gone before the next begins.
 */
#include <asdbusinterface.h>
#include <notifierpath.h>
#include <searchtypes.h>
#include <syncinfo.h>
#include <syncinfosegment.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using Activesync::AsDBusInterface;
using Activesync::SearchMailboxOptions;
using Activesync::SearchMailboxResult;
using Activesync::SearchQuery;

using ProxyCall = std::function<QDBusReply<int>(AsDBusInterface &)>;
// Lets QVariant hold the type, which a QTest data column needs.
Q_DECLARE_METATYPE(ProxyCall)

namespace {

const QString EchoPath = QStringLiteral("/records");
// Must stay the same text as the Q_CLASSINFO of RecordEcho, since the exported slots are reached
// under that name; moc wants a literal there, so the constant cannot be shared.
const QString EchoInterface = QStringLiteral("org.zelmail.test.Records");

// Receives the records over D-Bus, keeps what arrived and sends it back, so that each direction
// can be checked on its own (a fault made alike both ways would cancel out in the echo).
class RecordEcho : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.zelmail.test.Records")

public:
    // The tests put a recognisable stale value in these before a call, so a slot that was not
    // reached cannot pass for one that received the right record.
    SearchQuery lastQuery;
    SearchMailboxOptions lastOptions;
    SearchMailboxResult lastResult;

public slots:
    // The types are written with their namespace because moc keeps the text as it stands and
    // QtDBus looks the types up by that name.
    Activesync::SearchQuery echoQuery(const Activesync::SearchQuery &query)
    {
        lastQuery = query;
        return query;
    }
    Activesync::SearchMailboxOptions echoOptions(const Activesync::SearchMailboxOptions &options)
    {
        lastOptions = options;
        return options;
    }
    Activesync::SearchMailboxResult echoResult(const Activesync::SearchMailboxResult &result)
    {
        lastResult = result;
        return result;
    }
};

// Stands at the daemon's path and name and answers every call as it is told, so that what the
// proxy sends can be compared with the interface description.
class FakeDaemon : public QDBusVirtualObject
{
public:
    // The tests choose the answer before the call. The number 42 is sent as int, text or unsigned,
    // so between these replies the D-Bus type is what differs, besides the text form.
    enum Answer { AnswerInt, AnswerString, AnswerUnsigned, AnswerNothing, AnswerError, Silent };

    Answer answer = AnswerInt;
    QList<QDBusMessage> calls;

    // The tests compare with the interface description file, not with introspection, so there is
    // nothing to tell here.
    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Recorded before answering: a caller on another thread may go on as soon as the reply is
        // out.
        calls << message;
        switch (answer) {
        case AnswerInt:
            connection.send(message.createReply(QVariant(42)));
            break;
        case AnswerString:
            connection.send(message.createReply(QVariant(QStringLiteral("42"))));
            break;
        case AnswerUnsigned:
            connection.send(message.createReply(QVariant::fromValue(42u)));
            break;
        case AnswerNothing:
            connection.send(message.createReply());
            break;
        case AnswerError:
            connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                     QStringLiteral("refused")));
            break;
        case Silent:
            break;
        }
        // True means handled, also for Silent. With false QtDBus would send an error reply of its
        // own, and the caller would no longer be left without an answer.
        return true;
    }
};

// The signatures of the interface description: in-arguments of each method, arguments of each
// signal.
struct InterfaceDescription
{
    // Member name to the joined D-Bus types, in document order: a method that takes two ints is
    // stored as "ii". This is the form in which QDBusMessage::signature gives it, so the two
    // compare as plain strings.
    QHash<QString, QString> methods;
    QHash<QString, QString> signalSignatures;
};

// Walks the elements without regard to nesting and remembers the last method or signal seen, to
// which the following arg elements belong. A file that cannot be opened gives an empty
// description; initTestCase notices that because searchMailbox is missing from it.
InterfaceDescription readInterfaceDescription(const QString &fileName)
{
    InterfaceDescription description;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return description;
    QXmlStreamReader xml(&file);
    QHash<QString, QString> *current = nullptr;
    QString member;
    while (!xml.atEnd()) {
        // False here means an end tag, the end of the document or an error. An end tag just leads
        // to the next round; the other two make atEnd true, so a malformed file ends the loop as
        // well.
        if (!xml.readNextStartElement())
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == QLatin1String("method") || xml.name() == QLatin1String("signal")) {
            current = xml.name() == QLatin1String("method") ? &description.methods
                                                            : &description.signalSignatures;
            member = attributes.value(QLatin1String("name")).toString();
            // Entered with an empty signature at once, so that a member without arguments is known
            // too. Each following arg appends its type: "t" and then "i" give "ti". An arg marked
            // "out" is skipped, and one without a direction counts, which is how signal arguments
            // are usually written.
            current->insert(member, QString());
        } else if (xml.name() == QLatin1String("arg") && current
                   && attributes.value(QLatin1String("direction")) != QLatin1String("out")) {
            (*current)[member] += attributes.value(QLatin1String("type")).toString();
        }
    }
    return description;
}

// Record values as they arrive in a received message: QtDBus hands structures over as
// QDBusArgument, which is turned into the record the expectation holds.
QVariant received(const QVariant &argument, int expectedType)
{
    // Simple values such as numbers and strings arrive unpacked and need no conversion.
    if (argument.userType() != qMetaTypeId<QDBusArgument>())
        return argument;
    const QDBusArgument structure = argument.value<QDBusArgument>();
    if (expectedType == qMetaTypeId<SearchQuery>())
        return QVariant::fromValue(qdbus_cast<SearchQuery>(structure));
    if (expectedType == qMetaTypeId<SearchMailboxOptions>())
        return QVariant::fromValue(qdbus_cast<SearchMailboxOptions>(structure));
    // A structure for which no record is expected stays a QDBusArgument; sameVariant then reports
    // the difference by its type.
    return argument;
}

bool sameVariant(const QVariant &a, const QVariant &b)
{
    // QVariant's own comparison may convert between number types, so an int 9 would equal a
    // qulonglong 9. On the wire these are different arguments, and the type check makes that
    // count.
    if (a.userType() != b.userType())
        return false;
    // Unpacked and compared with the record's own operator==, so the outcome does not depend on
    // whether QVariant can compare a custom type.
    if (a.userType() == qMetaTypeId<SearchQuery>())
        return a.value<SearchQuery>() == b.value<SearchQuery>();
    if (a.userType() == qMetaTypeId<SearchMailboxOptions>())
        return a.value<SearchMailboxOptions>() == b.value<SearchMailboxOptions>();
    return a == b;
}

// The D-Bus signature that a list of arguments is sent with.
QString signatureOf(const QVariantList &arguments)
{
    // The types are joined in order, so an int, a qulonglong and an int give "iti", the form in
    // which the interface description is stored.
    QString signature;
    for (const QVariant &argument : arguments)
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        signature += QLatin1String(QDBusMetaType::typeToSignature(argument.metaType()));
#else
        // Qt 5 takes the type's number here, Qt 6 a QMetaType.
        signature += QLatin1String(QDBusMetaType::typeToSignature(argument.userType()));
#endif
    return signature;
}

// Makes a blocking call on a thread of its own while this thread serves its objects, which are
// the ones that answer it. QDBus::BlockWithGui does both on one thread, but Qt 6.4's now and then
// misses an answer that comes at once, and then waits forever.
template<typename Call>
auto callWhileServing(Call call) -> decltype(call())
{
    // The launch policy matters: by default std::async may put the call off until get(), and then
    // it would run on this thread, with nobody left to serve the objects it waits for.
    auto done = std::async(std::launch::async, call);
    const auto returned = [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Ends: the call itself gives up after D-Bus's 25 s.
    while (!QTest::qWaitFor(returned, 1000)) {
    }
    // Hands over the call's result, or rethrows here what it threw on its thread.
    return done.get();
}

// A segment planted under the reader's key, as a daemon (or anyone) might have left it.
class PlantedSegment
{
public:
    // Whatever held the key is removed first, and IPC_EXCL makes shmget fail if somebody takes the
    // key in between, so the bytes go into a new segment or nowhere. A failed step leaves address
    // null, which isValid reports. An empty byte array cannot be planted, as System V has no
    // segments of size 0.
    explicit PlantedSegment(const QByteArray &bytes)
    {
        removeSegmentUnderKey();
        id = ::shmget(key_t(SyncInfoShmReader::segmentKey()), size_t(bytes.size()),
                      IPC_CREAT | IPC_EXCL | 0600);
        if (id == -1)
            return;
        void *data = ::shmat(id, nullptr, 0);
        // shmat reports failure with -1 as a pointer, not with null. The id is kept in that case,
        // so the destructor still removes the segment.
        if (data == reinterpret_cast<void *>(-1))
            return;
        address = data;
        std::memcpy(address, bytes.constData(), size_t(bytes.size()));
    }

    ~PlantedSegment()
    {
        if (address)
            ::shmdt(address);
        // Removal goes by id, not by key, so it cannot hit a segment that has taken the key since.
        // If this one was removed already, the call fails without effect.
        if (id != -1)
            ::shmctl(id, IPC_RMID, nullptr);
    }

    bool isValid() const { return address != nullptr; }

    // What a reader sees of a segment that another user created under the same key.
    bool giveAway(uid_t owner)
    {
        // IPC_SET writes owner, group and mode together; reading them first keeps the latter two
        // as they were.
        struct shmid_ds info;
        if (::shmctl(id, IPC_STAT, &info) != 0)
            return false;
        // The creator's id in the kernel's record does not change, so this process may still
        // remove the segment in the destructor.
        info.shm_perm.uid = owner;
        return ::shmctl(id, IPC_SET, &info) == 0;
    }

    // Frees the key, whoever holds the segment behind it; those attached keep their mapping.
    static void removeSegmentUnderKey()
    {
        // Size 0 without IPC_CREAT looks the key up and creates nothing; -1 means the key is free
        // already.
        const int existing = ::shmget(key_t(SyncInfoShmReader::segmentKey()), 0, 0);
        if (existing != -1)
            ::shmctl(existing, IPC_RMID, nullptr);
    }

    // A segment with nobody attached, as a killed writer leaves it (System V segments outlive
    // their processes). Returns false if it could not be made.
    static bool leaveStale(const QByteArray &bytes)
    {
        PlantedSegment stale(bytes);
        if (!stale.isValid())
            return false;
        // The destructor then detaches but skips the removal, which leaves the segment under the
        // key with nobody attached. The next removeSegmentUnderKey, or a writer, has to clear it
        // away.
        stale.id = -1;
        return true;
    }

private:
    // A copy would detach the same address and remove the same segment a second time.
    Q_DISABLE_COPY(PlantedSegment)

    int id = -1;
    void *address = nullptr;
};

// Builds a segment image of exactly the given size, which may be too small on purpose: the header
// is cut where the bytes end, and a record that does not fit completely is left out. The rest is
// zero. The header's count is not adapted, so a test can announce more records than are there.
QByteArray segmentBytes(const SyncInfoSegment::Header &header,
                        const QList<SyncInfoSegment::Record> &records, int size)
{
    QByteArray bytes(size, '\0');
    std::memcpy(bytes.data(), &header, qMin(size_t(size), sizeof(header)));
    for (int i = 0; i < records.size(); ++i) {
        const qint64 offset = SyncInfoSegment::recordOffset(quint32(i));
        if (offset + qint64(sizeof(SyncInfoSegment::Record)) <= size)
            std::memcpy(bytes.data() + offset, &records.at(i), sizeof(SyncInfoSegment::Record));
    }
    return bytes;
}

// The fields are account, state and progress, while SyncInfoNode starts with state and progress:
// {2, 2, 400} is read back as SyncInfoNode{2, 400, 2}. State and progress differ from record to
// record, so an answer taken from the wrong one shows.
const QList<SyncInfoSegment::Record> threeAccounts = {{1, 0, 10}, {2, 2, 400}, {3, 1, 20}};

// How many times this process has segment `id` attached: the attachments that are this test's
// own. The kernel's count also holds every other process of the user that looks at the segment
// for a moment (a reader of another session looking for its own segment, the leftover check of
// another suite), which is why a test never compares it. /proc/self/maps shows each attachment
// as one mapping of "/SYSV<key>" with the segment's id in the inode column.
int ownAttachments(int id)
{
    // The -1 for an unreadable file equals no expected count, so the comparison in the test fails
    // instead of passing as "not attached".
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A line holds address range, permissions, offset, device, inode and path, which puts the
        // inode at index 4 and the path at 5. A segment marked for removal can have "(deleted)" as
        // a further field, hence "at least 6".
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(5).startsWith("/SYSV") && fields.at(4) == QByteArray::number(id))
            ++count;
    }
    return count;
}

// Another process of the user that has the segment attached until it is told to let go, as a
// process looking for its own session's segment has for a moment.
class Looker
{
public:
    // Two pipes connect the processes: through the first the child reports whether it could
    // attach, through the second it learns when to go. The constructor waits for the report, so
    // afterwards isAttached is settled and the attachment is already in the kernel's count.
    // O_CLOEXEC keeps the pipe ends out of programs that the test process starts.
    explicit Looker(int id)
    {
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        // If fork fails, pid is -1: the parent's path below still closes its pipe ends, and
        // attached stays false.
        pid = ::fork();
        if (pid == 0) {
            // Only raw system calls from here: this is the child of a threaded process, and a
            // sanitizer's wrappers are not safe in it (its _exit, for one, runs a whole leak
            // check in the child). Its own copy of the release end is closed, or it would never
            // see the end of the pipe.
            ::syscall(SYS_close, ready[0]);
            ::syscall(SYS_close, release[1]);
            // Raw shmat gives the address or -1; the address itself is of no use here, as the
            // child just has to hold the mapping.
            char byte = ::syscall(SYS_shmat, id, nullptr, SHM_RDONLY) == -1 ? 'n' : 'y';
            if (::syscall(SYS_write, ready[1], &byte, 1) == 1)
                while (::syscall(SYS_read, release[0], &byte, 1) == -1 && errno == EINTR) {
                }
            ::syscall(SYS_exit_group, 0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // The parent keeps this end alone. No byte is written to it; closing it is the signal.
        releaseEnd = release[1];
        char byte = 'n';
        // The parent's copy of the write end is closed by now, so a child that died without
        // reporting gives end of file, and read returns 0 instead of waiting forever.
        attached = pid > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~Looker() { letGo(); }

    bool isAttached() const { return attached; }

    // The looker exits, which detaches it.
    void letGo()
    {
        // Closing the last write end makes the child's read return 0, which ends its loop and the
        // process.
        if (releaseEnd != -1)
            ::close(releaseEnd);
        releaseEnd = -1;
        // Exiting detaches the segment, so once waitpid returns the attachment is gone and the
        // test may look at once. Both members are then reset, which makes a second letGo, such as
        // the destructor's, do nothing.
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

private:
    Q_DISABLE_COPY(Looker)

    pid_t pid = -1;
    int releaseEnd = -1;
    bool attached = false;
};

// A node whose fields a failed fill must leave as they are.
SyncInfoNode sentinelNode()
{
    // State and progress are negative and the account is none of the planted ones, so a fill that
    // touched just one field before it failed is seen.
    return SyncInfoNode{-7, -8, 999};
}

bool sameNode(const SyncInfoNode &a, const SyncInfoNode &b)
{
    return a.syncState == b.syncState && a.syncProgress == b.syncProgress
        && a.account == b.account;
}

QString notifierDirectory()
{
    // Any message and part would do, since the paths of one bus share a directory. Asking for a
    // path also creates that directory, which the tests rely on.
    return QFileInfo(Activesync::attachmentDowloadNotifierPath(QStringLiteral("1"),
                                                               QStringLiteral("1")))
        .absolutePath();
}

mode_t modeOf(const QString &path)
{
    // lstat looks at the path itself and does not follow a symbolic link. The mask keeps the
    // permission bits with set-user, set-group and sticky; a failure gives 0, which matches no
    // mode expected here.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}

// Qt Test runs the private slots in the order of their declaration, between initTestCase and
// cleanupTestCase, and calls a slot ending in _data to fill the table for the test of that name.
// The echo object, the fake daemon and the connections are shared by the tests, so a test sets the
// answer and clears the recorded calls itself before it uses the daemon.
class TestActivesync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void searchQueryRoundTrip_data();
    void searchQueryRoundTrip();
    void searchQueryDocumentedWireForm();
    void searchOptionsRoundTrip_data();
    void searchOptionsRoundTrip();
    void searchResultRoundTrip_data();
    void searchResultRoundTrip();
    void recordsOfAnotherShapeAreNotRead();

    void proxyCallsMatchInterface_data();
    void proxyCallsMatchInterface();
    void proxyTurnsBadRepliesIntoFailures_data();
    void proxyTurnsBadRepliesIntoFailures();
    void proxyNoBlockCallDoesNotWait();
    void proxyRelaysDaemonSignals();
    void proxyIgnoresSignalsOfOtherSenders();

    void notifierPathIsSafe_data();
    void notifierPathIsSafe();
    void notifierPathsStayDistinct_data();
    void notifierPathsStayDistinct();
    void notifierDirectoryIsPrivate();
    void notifierPathDependsOnTheBus();

    void readerFindsRecords();
    void readerRejectsBadSegments_data();
    void readerRejectsBadSegments();
    void writerChangesReachReader();
    void writerRefusesWhenFull();
    void writerPublishesWhateverHoldsTheKey_data();
    void writerPublishesWhateverHoldsTheKey();
    void writerSegmentGoesWithItsLastUser_data();
    void writerSegmentGoesWithItsLastUser();
    void readerFollowsRestartedWriter();

private:
    QDBusMessage callEcho(const QString &method, const QVariant &argument);

    RecordEcho echo;
    FakeDaemon daemon;
    InterfaceDescription description;
    // Directories that asking for notifier paths has made; cleanupTestCase deletes them with their
    // content.
    QStringList createdDirectories;
};

void TestActivesync::initTestCase()
{
    // Comes first: QtDBus has to know the record types before it can offer the echo slots that use
    // them or marshal a record.
    Activesync::registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerObject(EchoPath, &echo, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerVirtualObject(QLatin1String(Activesync::DaemonObjectPath), &daemon));
    // The name is taken after the objects are in place, so whoever sees it finds them. It also
    // fails if another process owns the name already, and then the tests stop here instead of
    // talking to a real daemon.
    QVERIFY(bus.registerService(QLatin1String(Activesync::DaemonServiceName)));
    // Calls within one connection are delivered without marshalling; every call of these tests
    // comes from a second connection, as it would from another process.
    QVERIFY(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"))
                .isConnected());
    description = readInterfaceDescription(QStringLiteral(ASDBUS_XML));
    // Stands for the whole description: a file that could not be read would leave it empty, and
    // later signature comparisons would fail in a less obvious way.
    QVERIFY(description.methods.contains(QStringLiteral("searchMailbox")));
    createdDirectories << notifierDirectory();
}

void TestActivesync::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
    for (const QString &directory : qAsConst(createdDirectories))
        QDir(directory).removeRecursively();
}

QDBusMessage TestActivesync::callEcho(const QString &method, const QVariant &argument)
{
    // Addressed to the unique name of the session connection, so the echo object needs no
    // well-known name of its own.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QDBusConnection::sessionBus().baseService(), EchoPath, EchoInterface, method);
    call << argument;
    // The worker thread looks the connection up by name and works on its own copy of the message.
    return callWhileServing([call] { return QDBusConnection(QStringLiteral("other")).call(call); });
}

void TestActivesync::searchQueryRoundTrip_data()
{
    QTest::addColumn<SearchQuery>("query");

    QTest::newRow("null texts, invalid dates, no folders") << SearchQuery{};
    // An empty text is not a null one. The record sends a flag with the text for this, and the
    // test checks isNull on both sides.
    QTest::newRow("empty texts")
        << SearchQuery{QLatin1String(""), 1, {}, {}, {}, QLatin1String("")};
    // The bounds are one millisecond apart across a leap day, so a loss of milliseconds or a slip
    // of a day would show.
    QTest::newRow("plugin's search")
        << SearchQuery{QStringLiteral("quarterly report"), 1,
                       {QStringLiteral("12"), QStringLiteral("7")},
                       QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::UTC),
                       QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC), QString()};
    // The wire carries milliseconds since the epoch and no zone. QDateTime compares instants, so
    // 03:14:08 at an offset of 3600 seconds equals the 02:14:08 UTC that may come back.
    QTest::newRow("local times")
        << SearchQuery{QStringLiteral("x"), 1, {QStringLiteral("1")},
                       QDateTime(QDate(1999, 12, 31), QTime(12, 30), Qt::LocalTime),
                       QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::OffsetFromUTC, 3600),
                       QString()};
    // The start of 1970 is 0 milliseconds, the same number that stands beside an invalid date. The
    // validity flag alone tells them apart, and this row has one of each.
    QTest::newRow("one bound only")
        << SearchQuery{QStringLiteral("x"), 1, {},
                       QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(), QString()};
    // The first date lies long before 1970 and gives negative milliseconds. The folder list holds
    // a null and an empty text: a list entry has no null flag on the wire, and the list comparison
    // treats the two as equal.
    QTest::newRow("extreme values")
        << SearchQuery{QString::fromUtf8("\xc3\xbc\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \"'\\"),
                       std::numeric_limits<int>::min(),
                       {QString(), QLatin1String(""), QStringLiteral("a b"), QString(300, 'z')},
                       QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
                       QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
                       QStringLiteral("conversation")};
    QTest::newRow("largest type")
        << SearchQuery{QStringLiteral("y"), std::numeric_limits<int>::max(), {}, {}, {},
                       QString()};
}

void TestActivesync::searchQueryRoundTrip()
{
    QFETCH(SearchQuery, query);
    // Without this the row with the default query would pass even if the slot had not been called.
    echo.lastQuery = SearchQuery{QStringLiteral("stale"), 0, {}, {}, {}, QStringLiteral("stale")};

    const QDBusMessage reply = callEcho(QStringLiteral("echoQuery"), QVariant::fromValue(query));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // In order: null flag and text, search type, folders, two dates as validity flag and
    // milliseconds, and the conversation with its null flag.
    QCOMPARE(reply.signature(), QStringLiteral("((bs)ias(bx)(bx)(bs))"));

    const SearchQuery back = qdbus_cast<SearchQuery>(reply.arguments().constFirst());
    // The first is what the slot received, the second what came back; checking both tells which
    // direction went wrong.
    for (const SearchQuery &seen : {echo.lastQuery, back}) {
        QCOMPARE(seen.text, query.text);
        // QString treats a null and an empty text as equal, so the comparison above would not
        // notice a lost null.
        QCOMPARE(seen.text.isNull(), query.text.isNull());
        QCOMPARE(seen.searchType, query.searchType);
        QCOMPARE(seen.folders, query.folders);
        QCOMPARE(seen.receivedAfter.isValid(), query.receivedAfter.isValid());
        QCOMPARE(seen.receivedAfter, query.receivedAfter);
        QCOMPARE(seen.receivedBefore.isValid(), query.receivedBefore.isValid());
        QCOMPARE(seen.receivedBefore, query.receivedBefore);
        QCOMPARE(seen.conversationId, query.conversationId);
        QCOMPARE(seen.conversationId.isNull(), query.conversationId.isNull());
        QVERIFY(seen == query);
    }
}

// The daemon is built from the interface description, not from this library: the wire form must
// be the documented one, not merely one that this library reads back.
void TestActivesync::searchQueryDocumentedWireForm()
{
    const QDateTime after = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // Written value by value instead of through the record's own operator, so a mistake made alike
    // in writing and reading cannot hide.
    QDBusArgument wire;
    wire.beginStructure();
    wire.beginStructure();
    // The flag says "is null": false goes with a real text, and the conversation below has true
    // with an empty one.
    wire << false << QStringLiteral("needle");
    wire.endStructure();
    wire << 1 << QStringList{QStringLiteral("12")};
    wire.beginStructure();
    // Here the flag says "is valid", the opposite sense to that of the texts. The 123 milliseconds
    // at the end would be lost if only seconds were read.
    wire << true << qint64(1700000000123);
    wire.endStructure();
    wire.beginStructure();
    wire << false << qint64(0);
    wire.endStructure();
    wire.beginStructure();
    wire << true << QString();
    wire.endStructure();
    wire.endStructure();

    const QDBusMessage reply = callEcho(QStringLiteral("echoQuery"), QVariant::fromValue(wire));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const SearchQuery expected{QStringLiteral("needle"), 1, {QStringLiteral("12")}, after,
                               QDateTime(), QString()};
    QCOMPARE(echo.lastQuery, expected);
    // Checked apart because the comparison of texts does not tell null from empty.
    QVERIFY(echo.lastQuery.conversationId.isNull());
}

void TestActivesync::searchOptionsRoundTrip_data()
{
    QTest::addColumn<SearchMailboxOptions>("options");

    QTest::newRow("plugin's options") << SearchMailboxOptions{};
    // Neighbouring fields of one type hold different values (smallest and largest int, true and
    // false, -5 and 0), so two fields read in the wrong order cannot compare equal.
    QTest::newRow("every field changed")
        << SearchMailboxOptions{std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                QLatin1String(""), QStringLiteral("en-GB"), true, false, -5, 0,
                                std::numeric_limits<int>::max(), true};
    QTest::newRow("texts without null")
        << SearchMailboxOptions{0, 0, QStringLiteral("Mailbox"), QLatin1String(""), false, false,
                                1, 1, 1, false};
}

void TestActivesync::searchOptionsRoundTrip()
{
    QFETCH(SearchMailboxOptions, options);
    echo.lastOptions = SearchMailboxOptions{7, 7, QStringLiteral("stale"), QStringLiteral("stale"),
                                            true, true, 7, 7, 7, true};

    const QDBusMessage reply =
        callEcho(QStringLiteral("echoOptions"), QVariant::fromValue(options));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Two ints, two texts with their null flags, two bools, three ints and a bool. Fields of the
    // same type in a row are not told apart by the signature; the values have to do that.
    QCOMPARE(reply.signature(), QStringLiteral("(ii(bs)(bs)bbiiib)"));

    const SearchMailboxOptions back =
        qdbus_cast<SearchMailboxOptions>(reply.arguments().constFirst());
    for (const SearchMailboxOptions &seen : {echo.lastOptions, back}) {
        QCOMPARE(seen, options);
        QCOMPARE(seen.storeName.isNull(), options.storeName.isNull());
        QCOMPARE(seen.language.isNull(), options.language.isNull());
    }
}

void TestActivesync::searchResultRoundTrip_data()
{
    QTest::addColumn<SearchMailboxResult>("result");

    QTest::newRow("nothing found") << SearchMailboxResult{};
    // The two large ids need all 64 bits without a sign: 1ULL << 63 would turn negative in a
    // signed type. The total is larger than the number of ids, so it cannot have been counted from
    // the list.
    QTest::newRow("found, more on the server")
        << SearchMailboxResult{{0, 1, std::numeric_limits<qulonglong>::max(), 1ULL << 63},
                               std::numeric_limits<int>::max()};
    QTest::newRow("negative total") << SearchMailboxResult{{5}, std::numeric_limits<int>::min()};
}

void TestActivesync::searchResultRoundTrip()
{
    QFETCH(SearchMailboxResult, result);
    // One id and the total 77 occur in no row, so a slot that was not reached is noticed, also for
    // the empty result.
    echo.lastResult = SearchMailboxResult{{77}, 77};

    const QDBusMessage reply = callEcho(QStringLiteral("echoResult"), QVariant::fromValue(result));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(reply.signature(), QStringLiteral("(ati)"));
    QCOMPARE(echo.lastResult, result);
    QCOMPARE(qdbus_cast<SearchMailboxResult>(reply.arguments().constFirst()), result);
}

void TestActivesync::recordsOfAnotherShapeAreNotRead()
{
    // Each record read out of another record's reply: reading any of its values would abort
    // inside libdbus; the record stays as it was instead, with a warning.
    const SearchQuery query{QStringLiteral("q"), 2, {QStringLiteral("7")}, {}, {}, QString()};
    SearchMailboxOptions options{};
    options.rangeEnd = 9;
    SearchMailboxResult result;
    result.messageIds = {5, 6};
    result.total = 2;
    const QDBusMessage queryReply = callEcho(QStringLiteral("echoQuery"), QVariant::fromValue(query));
    const QDBusMessage optionsReply = callEcho(QStringLiteral("echoOptions"), QVariant::fromValue(options));
    const QDBusMessage resultReply = callEcho(QStringLiteral("echoResult"), QVariant::fromValue(result));
    QCOMPARE(queryReply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(optionsReply.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(resultReply.type(), QDBusMessage::ReplyMessage);

    const QRegularExpression notRead(QStringLiteral("is not one .*; not read"));
    // Preset to a total that neither the default nor any reply holds, so -3 afterwards proves that
    // nothing was written.
    SearchMailboxResult untouchedResult;
    untouchedResult.total = -3;
    // Does more than silence the warning: Qt Test fails the test if an announced message does not
    // come. One announcement covers one message, so it is repeated before each read.
    QTest::ignoreMessage(QtWarningMsg, notRead);
    queryReply.arguments().constFirst().value<QDBusArgument>() >> untouchedResult;
    QCOMPARE(untouchedResult.total, -3);
    QVERIFY(untouchedResult.messageIds.isEmpty());

    SearchQuery untouchedQuery;
    untouchedQuery.searchType = 77;
    QTest::ignoreMessage(QtWarningMsg, notRead);
    resultReply.arguments().constFirst().value<QDBusArgument>() >> untouchedQuery;
    QCOMPARE(untouchedQuery.searchType, 77);

    SearchMailboxOptions untouchedOptions{};
    untouchedOptions.truncationSize = 11;
    QTest::ignoreMessage(QtWarningMsg, notRead);
    queryReply.arguments().constFirst().value<QDBusArgument>() >> untouchedOptions;
    QCOMPARE(untouchedOptions.truncationSize, 11);

    // Of the right shape, each is read as before.
    QCOMPARE(qdbus_cast<SearchMailboxResult>(resultReply.arguments().constFirst()), result);
    // Shows that the shape check lets the right records through and does not simply refuse
    // whatever it is given.
    QCOMPARE(qdbus_cast<SearchMailboxOptions>(optionsReply.arguments().constFirst()), options);
}

void TestActivesync::proxyCallsMatchInterface_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QVariantList>("arguments");

    // Above the range of a signed 64-bit number, so a conversion to a signed type on the way would
    // show in the value or in the signature.
    const qulonglong account = (1ULL << 63) + 5;
    const qulonglong message = std::numeric_limits<qulonglong>::max();
    const QStringList folders{QStringLiteral("12"), QStringLiteral("3")};
    const SearchQuery query{QStringLiteral("text"), 1, folders,
                            QDateTime::fromMSecsSinceEpoch(86400000, Qt::UTC), QDateTime(),
                            QString()};
    const SearchMailboxOptions options;
    // Blocking, because proxyCallsMatchInterface also checks the number in the reply.
    const QDBus::CallMode mode = QDBus::Block;

    // A row names the D-Bus method, the proxy call and the arguments expected on the wire. The
    // lambdas capture by value since they run after this function has returned.
    QTest::newRow("sync") << "sync"
                          << ProxyCall([=](AsDBusInterface &p) { return p.sync(account, mode); })
                          << QVariantList{account};
    QTest::newRow("folderSync")
        << "folderSync"
        << ProxyCall([=](AsDBusInterface &p) { return p.folderSync(account, mode); })
        << QVariantList{account};
    QTest::newRow("syncSpecificFolders")
        << "syncSpecificFolders"
        << ProxyCall([=](AsDBusInterface &p) {
               // The enumerator has to arrive as the plain int 0, and the negative number has to
               // pass unchanged.
               return p.syncSpecificFolders(account, folders, AsDBusInterface::Email, -3, mode);
           })
        << QVariantList{account, folders, 0, -3};
    QTest::newRow("downloadMessage")
        << "downloadMessage"
        << ProxyCall([=](AsDBusInterface &p) { return p.downloadMessage(account, message, mode); })
        << QVariantList{account, message};
    QTest::newRow("downloadAttachment")
        << "downloadAttachment"
        << ProxyCall([=](AsDBusInterface &p) {
               return p.downloadAttachment(account, message, QStringLiteral("1.2"), mode);
           })
        << QVariantList{account, message, QStringLiteral("1.2")};
    // The 9 is passed as an int but must leave as a 64-bit unsigned number; sameVariant would
    // refuse an int here.
    QTest::newRow("sendMail")
        << "sendMail"
        << ProxyCall([=](AsDBusInterface &p) { return p.sendMail(account, 9, mode); })
        << QVariantList{account, qulonglong(9)};
    QTest::newRow("searchMailbox")
        << "searchMailbox"
        << ProxyCall([=](AsDBusInterface &p) {
               return p.searchMailbox(account, query, options, mode);
           })
        << QVariantList{account, QVariant::fromValue(query), QVariant::fromValue(options)};
    QTest::newRow("abortRequest")
        << "abortRequest"
        << ProxyCall([=](AsDBusInterface &p) { return p.abortRequest(0, 1030, mode); })
        << QVariantList{0, 1030};
    QTest::newRow("stopSync")
        << "stopSync"
        << ProxyCall([=](AsDBusInterface &p) { return p.stopSync(account, 1030, mode); })
        << QVariantList{account, 1030};
    QTest::newRow("isRequestAlive")
        << "isRequestAlive"
        << ProxyCall([=](AsDBusInterface &p) { return p.isRequestAlive(-1, mode); })
        << QVariantList{-1};
}

void TestActivesync::proxyCallsMatchInterface()
{
    QFETCH(QString, method);
    QFETCH(ProxyCall, call);
    QFETCH(QVariantList, arguments);
    daemon.answer = FakeDaemon::AnswerInt;
    daemon.calls.clear();

    // The proxy is made on the worker thread that uses it, with the connection looked up by name
    // there.
    const QDBusReply<int> reply = callWhileServing([call] {
        AsDBusInterface proxy(QDBusConnection(QStringLiteral("other")));
        return call(proxy);
    });
    QVERIFY2(reply.isValid(), qPrintable(reply.error().message()));
    // The number that FakeDaemon sends for AnswerInt, so the reply really is the daemon's.
    QCOMPARE(reply.value(), 42);

    QCOMPARE(daemon.calls.size(), 1);
    const QDBusMessage sent = daemon.calls.constFirst();
    QCOMPARE(sent.member(), method);
    QCOMPARE(sent.interface(), QLatin1String(Activesync::DaemonInterfaceName));
    QCOMPARE(sent.path(), QLatin1String(Activesync::DaemonObjectPath));
    // value() below gives an empty text for an unknown name, so a method missing from the
    // description is caught here first.
    QVERIFY(description.methods.contains(method));
    QCOMPARE(sent.signature(), description.methods.value(method));
    QCOMPARE(sent.arguments().size(), arguments.size());
    for (int i = 0; i < arguments.size(); ++i) {
        // Expected types steer the unpacking: records arrive as raw structures and become records
        // again before they are compared.
        const QVariant got = received(sent.arguments().at(i), arguments.at(i).userType());
        QVERIFY2(sameVariant(got, arguments.at(i)), qPrintable(QStringLiteral("argument %1").arg(i)));
    }
}

void TestActivesync::proxyTurnsBadRepliesIntoFailures_data()
{
    // The enum is not known to the meta-type system, so the column carries it as int and the test
    // casts it back.
    QTest::addColumn<int>("answer");

    QTest::newRow("text instead of int") << int(FakeDaemon::AnswerString);
    QTest::newRow("unsigned instead of int") << int(FakeDaemon::AnswerUnsigned);
    QTest::newRow("no value") << int(FakeDaemon::AnswerNothing);
    QTest::newRow("error reply") << int(FakeDaemon::AnswerError);
}

void TestActivesync::proxyTurnsBadRepliesIntoFailures()
{
    QFETCH(int, answer);
    daemon.answer = FakeDaemon::Answer(answer);
    daemon.calls.clear();

    const QDBusReply<int> reply = callWhileServing([] {
        AsDBusInterface proxy(QDBusConnection(QStringLiteral("other")));
        return proxy.sync(1, QDBus::Block);
    });
    // The call did reach the daemon, so the failure below comes from the reply and not from a call
    // that was never sent.
    QCOMPARE(daemon.calls.size(), 1);
    QVERIFY(!reply.isValid());
    QVERIFY(reply.error().isValid());
}

void TestActivesync::proxyNoBlockCallDoesNotWait()
{
    // With no reply sent at all, a call that waited would be stuck until D-Bus's own time limit.
    daemon.answer = FakeDaemon::Silent;
    daemon.calls.clear();

    AsDBusInterface proxy(QDBusConnection(QStringLiteral("other")));
    const QDBusReply<int> reply = proxy.abortRequest(7, 1030, QDBus::NoBlock);
    // The fake answers on this thread: had the call waited in any form, it would have been
    // handled (or, blocking the thread, timed out) before the call returned.
    QVERIFY(daemon.calls.isEmpty());
    // Without waiting there is no answer to hand over, so the reply is invalid although the call
    // goes out. A caller cannot take that for a refusal by the daemon.
    QVERIFY(!reply.isValid());

    // The message is delivered here, once the event loop of this thread runs.
    QTRY_COMPARE(daemon.calls.size(), 1);
    QCOMPARE(daemon.calls.constFirst().member(), QStringLiteral("abortRequest"));
    QCOMPARE(daemon.calls.constFirst().arguments(), (QVariantList{7, 1030}));
}

void TestActivesync::proxyRelaysDaemonSignals()
{
    AsDBusInterface proxy(QDBusConnection(QStringLiteral("other")));
    QSignalSpy completed(&proxy, SIGNAL(requestCompleted(int,qulonglong,int)));
    QSignalSpy searched(&proxy,
                        SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));
    // A spy on a signal that the proxy does not have in exactly this form is invalid; it would
    // then count 0 signals for the wrong reason.
    QVERIFY(completed.isValid());
    QVERIFY(searched.isValid());

    const qulonglong account = std::numeric_limits<qulonglong>::max();
    const SearchMailboxResult result{{3, 1ULL << 40}, 12};
    QDBusMessage request = QDBusMessage::createSignal(
        QLatin1String(Activesync::DaemonObjectPath), QLatin1String(Activesync::DaemonInterfaceName),
        QStringLiteral("requestCompleted"));
    request << 200 << account << 0;
    QDBusMessage search = QDBusMessage::createSignal(
        QLatin1String(Activesync::DaemonObjectPath), QLatin1String(Activesync::DaemonInterfaceName),
        QStringLiteral("searchMailboxCompleted"));
    search << 4001 << account << QVariant::fromValue(result) << 8;
    // The test's own messages are held against the description first: 200, account and 0 must have
    // the signature written there. Otherwise the proxy might be tested with a signal that the
    // daemon does not send.
    QCOMPARE(signatureOf(request.arguments()),
             description.signalSignatures.value(QStringLiteral("requestCompleted")));
    QCOMPARE(signatureOf(search.arguments()),
             description.signalSignatures.value(QStringLiteral("searchMailboxCompleted")));

    QVERIFY(QDBusConnection::sessionBus().send(request));
    QVERIFY(QDBusConnection::sessionBus().send(search));
    // The bus keeps the order of one sender's messages, so once the second signal has arrived the
    // first must have been counted too and needs no wait of its own.
    QTRY_COMPARE(searched.size(), 1);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.constFirst(), (QVariantList{200, account, 0}));
    const QVariantList found = searched.constFirst();
    QCOMPARE(found.at(0).toInt(), 4001);
    QCOMPARE(found.at(1).toULongLong(), account);
    QCOMPARE(found.at(2).value<SearchMailboxResult>(), result);
    QCOMPARE(found.at(3).toInt(), 8);
}

// Anyone on the bus can emit a signal on the daemon's path and interface; only the owner of the
// daemon's name may complete the plugin's requests.
void TestActivesync::proxyIgnoresSignalsOfOtherSenders()
{
    // A third connection with its own unique name. It sends on the same path and interface as the
    // daemon but does not own the daemon's name.
    QDBusConnection impostor =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    QVERIFY(impostor.isConnected());
    AsDBusInterface proxy(QDBusConnection(QStringLiteral("other")));
    QSignalSpy completed(&proxy, SIGNAL(requestCompleted(int,qulonglong,int)));
    QVERIFY(completed.isValid());

    QDBusMessage fake = QDBusMessage::createSignal(
        QLatin1String(Activesync::DaemonObjectPath), QLatin1String(Activesync::DaemonInterfaceName),
        QStringLiteral("requestCompleted"));
    // Equal to the genuine signal below except for the last number: 66 marks the fake and 67 the
    // genuine one.
    fake << 200 << qulonglong(1) << 66;
    QVERIFY(impostor.send(fake));
    // The bus keeps one sender's messages in order: once the impostor's call is answered, its
    // signal has reached the proxy's connection and is queued before the genuine one below.
    // D-Bus's own library answers a ping on the connection's thread, so nothing here has to.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QDBusConnection(QStringLiteral("other")).baseService(), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
    const QDBusMessage pong = impostor.call(ping, QDBus::Block);
    QVERIFY2(pong.type() == QDBusMessage::ReplyMessage, qPrintable(pong.errorName() + pong.errorMessage()));

    QDBusMessage genuine = QDBusMessage::createSignal(
        QLatin1String(Activesync::DaemonObjectPath), QLatin1String(Activesync::DaemonInterfaceName),
        QStringLiteral("requestCompleted"));
    genuine << 200 << qulonglong(1) << 67;
    QVERIFY(QDBusConnection::sessionBus().send(genuine));
    QVERIFY(completed.wait());
    // Had the fake been relayed, it would have been queued first: the count would be off, or the
    // first entry would carry 66.
    QCOMPARE(completed.size(), 1);
    QCOMPARE(completed.constFirst().at(2).toInt(), 67);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}

void TestActivesync::notifierPathIsSafe_data()
{
    QTest::addColumn<QString>("messageText");
    QTest::addColumn<QString>("locationText");

    QTest::newRow("plain part") << "42" << "1.2";
    QTest::newRow("slashes") << "4/2" << "/etc/passwd";
    QTest::newRow("parent directories") << ".." << "../../x";
    QTest::newRow("dots only") << "." << ".";
    QTest::newRow("spaces and quotes") << "4 2" << "a b'c\"d";
    QTest::newRow("non-ASCII") << QString::fromUtf8("\xc3\xa4\xc3\xb6") << QString::fromUtf8("\xe6\x97\xa5.1");
    // Starts with a zero character, at which a path handed to the C library would end.
    QTest::newRow("control characters") << QString(QChar(0)) + "1" << "\n\t\r";
    QTest::newRow("empty texts") << QString() << QString();
    QTest::newRow("leading dashes") << "-rf" << "--";
    // Far beyond what a socket path can hold, so the name has to be shortened; the "/.." at the
    // end must not survive that.
    QTest::newRow("very long texts") << QString(5000, '9') << QString(3000, 'x') + "/..";
}

void TestActivesync::notifierPathIsSafe()
{
    QFETCH(QString, messageText);
    QFETCH(QString, locationText);

    const QString path = Activesync::attachmentDowloadNotifierPath(messageText, locationText);
    QVERIFY(!path.isEmpty());
    // The listener and the process that connects work the path out separately, so equal texts must
    // give an equal path each time.
    QCOMPARE(Activesync::attachmentDowloadNotifierPath(messageText, locationText), path);
    const QFileInfo info(path);
    QCOMPARE(info.absolutePath(), notifierDirectory());
    // The pattern has no slash, so the name cannot lead out of the directory. It does accept "."
    // and "..", which is why those two are excluded next.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9._-]+$")).match(info.fileName()).hasMatch(),
             qPrintable(path));
    QVERIFY(info.fileName() != QLatin1String(".") && info.fileName() != QLatin1String(".."));
    // A Unix socket address has 108 bytes for the path on Linux, and the closing zero takes one.
    // The limit counts bytes, hence the encoded name.
    QVERIFY2(QFile::encodeName(path).size() <= 107, qPrintable(path));

    // The plugin's listener: only its own user may connect.
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY2(server.listen(path), qPrintable(server.errorString()));
    QLocalSocket writer;
    writer.connectToServer(path);
    QVERIFY(server.waitForNewConnection(5000));
    server.close();
    // Closing the server removes its socket file, so the next row can listen at the same path.
    QVERIFY(!QFile::exists(path));
}

void TestActivesync::notifierPathsStayDistinct_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");

    QTest::newRow("other part") << QStringList{"42", "1.2"} << QStringList{"42", "1.3"};
    QTest::newRow("other message") << QStringList{"42", "1"} << QStringList{"43", "1"};
    // Both pairs give "121" when simply joined, so the border between the two texts has to go into
    // the name.
    QTest::newRow("boundary moved") << QStringList{"1", "21"} << QStringList{"12", "1"};
    // A dash put between the texts would not be enough: both pairs would become "1-2-3".
    QTest::newRow("dash on either side") << QStringList{"1-2", "3"} << QStringList{"1", "2-3"};
    QTest::newRow("empty on either side") << QStringList{"", "1"} << QStringList{"1", ""};
    // A slash cannot stay in a file name. If it just became an underscore, the two messages would
    // share one socket.
    QTest::newRow("replaced character against its replacement")
        << QStringList{"4/2", "1"} << QStringList{"4_2", "1"};
    // The texts differ in their 401st character, past the length that a path may have, so cutting
    // them off would make them equal.
    QTest::newRow("long texts differing at the end")
        << QStringList{QString(400, '7') + "1", "1.2"} << QStringList{QString(400, '7') + "2", "1.2"};
}

void TestActivesync::notifierPathsStayDistinct()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QVERIFY(Activesync::attachmentDowloadNotifierPath(first.at(0), first.at(1))
            != Activesync::attachmentDowloadNotifierPath(second.at(0), second.at(1)));
}

void TestActivesync::notifierDirectoryIsPrivate()
{
    const QString directory = notifierDirectory();
    // Also shows that asking for a path makes the directory with this mode, whatever the umask of
    // the process is.
    QCOMPARE(modeOf(directory), mode_t(0700));

    // Loosened behind our back: the next path tightens it again.
    QVERIFY(::chmod(QFile::encodeName(directory).constData(), 0755) == 0);
    QVERIFY(!Activesync::attachmentDowloadNotifierPath(QStringLiteral("1"), QStringLiteral("2"))
                 .isEmpty());
    QCOMPARE(modeOf(directory), mode_t(0700));

    if (::geteuid() != 0)
        QSKIP("handing the directory to another user needs root");
    QVERIFY(::chown(QFile::encodeName(directory).constData(), 65534, 65534) == 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("owned by another user")));
    const QString refused =
        Activesync::attachmentDowloadNotifierPath(QStringLiteral("1"), QStringLiteral("2"));
    // Ownership goes back before the result is checked: a failing QVERIFY leaves the function at
    // once, and the directory would stay with the other user for the tests that follow.
    QVERIFY(::chown(QFile::encodeName(directory).constData(), 0, 0) == 0);
    QVERIFY(refused.isEmpty());
}

void TestActivesync::notifierPathDependsOnTheBus()
{
    // Another process on the same bus has a connection of its own, and must meet the same path.
    const QString onSession = Activesync::attachmentDowloadNotifierPath(QStringLiteral("5"),
                                                                        QStringLiteral("1.1"));
    // This connection has another unique name on the same bus, so the path must depend on the bus
    // and not on the connection.
    QCOMPARE(Activesync::attachmentDowloadNotifierPath(QStringLiteral("5"), QStringLiteral("1.1"),
                                                       QDBusConnection(QStringLiteral("other"))),
             onSession);

    // A private bus for this test. --nofork keeps it a direct child that terminate can reach, and
    // --print-address writes its address to the output, from which it is read below.
    QProcess busDaemon;
    busDaemon.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address")});
    QVERIFY(busDaemon.waitForStarted());
    QVERIFY(busDaemon.waitForReadyRead(10000));
    const QString address = QString::fromLocal8Bit(busDaemon.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    QString onSecond;
    {
        // The block makes this handle go out of scope before disconnectFromBus drops the
        // connection by its name.
        QDBusConnection second = QDBusConnection::connectToBus(address, QStringLiteral("second"));
        QVERIFY(second.isConnected());
        onSecond = Activesync::attachmentDowloadNotifierPath(QStringLiteral("5"),
                                                             QStringLiteral("1.1"), second);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
    busDaemon.terminate();
    QVERIFY(busDaemon.waitForFinished());

    QVERIFY(!onSecond.isEmpty());
    // Noted before the comparisons, so the directory is cleaned up even if one of them fails.
    createdDirectories << QFileInfo(onSecond).absolutePath();
    QVERIFY(onSecond != onSession);
    QCOMPARE(modeOf(QFileInfo(onSecond).absolutePath()), mode_t(0700));
}

void TestActivesync::readerFindsRecords()
{
    PlantedSegment segment(
        segmentBytes(SyncInfoSegment::emptyHeader(), {}, SyncInfoSegment::Size));
    QVERIFY(segment.isValid());
    SyncInfoNode node = sentinelNode();
    // An empty segment is a proper one without records: the answer is "not found" because the
    // count is 0, not because the header was refused.
    QVERIFY(!SyncInfoShmReader::instance()->fill(node, 2));

    SyncInfoSegment::Header header = SyncInfoSegment::emptyHeader();
    header.count = quint32(threeAccounts.size());
    // Planting this one takes the key from the first, so the reader also has to move on from a
    // segment that it has already looked at.
    PlantedSegment filled(segmentBytes(header, threeAccounts, SyncInfoSegment::Size));
    QVERIFY(filled.isValid());
    QVERIFY(SyncInfoShmReader::instance()->fill(node, 2));
    QVERIFY(sameNode(node, SyncInfoNode{2, 400, 2}));
    QVERIFY(SyncInfoShmReader::instance()->fill(node, 3));
    QVERIFY(sameNode(node, SyncInfoNode{1, 20, 3}));

    node = sentinelNode();
    // Three records are there, but none for account 4; the node must come back untouched.
    QVERIFY(!SyncInfoShmReader::instance()->fill(node, 4));
    QVERIFY(sameNode(node, sentinelNode()));
}

void TestActivesync::readerRejectsBadSegments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("foreign");

    using SyncInfoSegment::Header;
    const int size = SyncInfoSegment::Size;
    const quint32 count = quint32(threeAccounts.size());
    // Starts from a header that would be accepted, with a count of three, and lets a row spoil
    // what it is about. The change is applied last, so a row may replace the count as well.
    auto header = [count](auto change) {
        Header h = SyncInfoSegment::emptyHeader();
        h.count = count;
        change(h);
        return h;
    };

    QTest::newRow("missing") << QByteArray() << false;
    // Four bytes short of a header, so even reading the header would go past the bytes that were
    // asked for.
    QTest::newRow("shorter than a header")
        << segmentBytes(header([](Header &) {}), {}, int(sizeof(Header)) - 4) << false;
    QTest::newRow("bad magic")
        << segmentBytes(header([](Header &h) { h.magic = 0x12345678; }), threeAccounts, size)
        << false;
    QTest::newRow("closed by its writer")
        << segmentBytes(header([](Header &h) { h.magic = SyncInfoSegment::ClosedMagic; }),
                        threeAccounts, size)
        << false;
    QTest::newRow("bad version")
        << segmentBytes(header([](Header &h) { h.version = SyncInfoSegment::Version + 1; }),
                        threeAccounts, size)
        << false;
    QTest::newRow("record size too small")
        << segmentBytes(header([](Header &h) { h.recordSize = 8; }), threeAccounts, size) << false;
    QTest::newRow("record size too large")
        << segmentBytes(header([](Header &h) { h.recordSize = 32; }), threeAccounts, size) << false;
    // Three records announced where the header itself allows two; the segment would have room for
    // them.
    QTest::newRow("count above capacity")
        << segmentBytes(header([](Header &h) { h.capacity = 2; }), threeAccounts, size) << false;
    // Header and segment disagree: four records announced, room for three. A reader that trusted
    // the capacity would read past the end.
    QTest::newRow("capacity beyond the segment")
        << segmentBytes(header([](Header &h) { h.capacity = 4; h.count = 4; }), threeAccounts,
                        int(sizeof(Header)) + 3 * 16)
        << false;
    // In 32 bits, 0xffffffff records of 16 bytes come to 0xfffffff0, and adding the header's size
    // wraps round to a small number that seems to fit. The size has to be worked out in a wider
    // type.
    QTest::newRow("capacity that overflows 32 bits")
        << segmentBytes(header([](Header &h) { h.capacity = 0xffffffffu; h.count = 0xffffffffu; }),
                        threeAccounts, size)
        << false;
    QTest::newRow("records cut off")
        << segmentBytes(header([](Header &) {}), threeAccounts, int(sizeof(Header)) + 16)
        << false;
    // A single bit of the bus value differs, so the whole value has to be compared.
    QTest::newRow("another session's segment")
        << segmentBytes(header([](Header &h) { h.bus ^= 1; }), threeAccounts, size) << false;
    // Left as by a writer that stopped in the middle of a change. The reader has to give up after
    // a while instead of waiting for an end that does not come.
    QTest::newRow("writer stopped halfway")
        << segmentBytes(header([](Header &h) { h.sequence = 7; }), threeAccounts, size) << false;
    // The bytes are those of an acceptable segment; just the owner is wrong, which the second
    // column asks the test to arrange.
    QTest::newRow("owned by another user")
        << segmentBytes(header([](Header &) {}), threeAccounts, size) << true;
}

void TestActivesync::readerRejectsBadSegments()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, foreign);

    std::unique_ptr<PlantedSegment> segment;
    // Empty bytes stand for "no segment under the key at all"; whatever an earlier row left is
    // removed.
    if (bytes.isEmpty()) {
        PlantedSegment::removeSegmentUnderKey();
    } else {
        segment = std::make_unique<PlantedSegment>(bytes);
        QVERIFY(segment->isValid());
    }
    if (foreign) {
        if (::geteuid() != 0)
            QSKIP("handing a segment to another user needs root");
        QVERIFY(segment->giveAway(65534));
    }

    // Each account is tried, so a refusal that depends on the place of the record would be
    // noticed. The accounts are the ones in the planted records, and a reader that believed the
    // segment would find them.
    for (unsigned long long account : {1ULL, 2ULL, 3ULL}) {
        SyncInfoNode node = sentinelNode();
        QVERIFY(!SyncInfoShmReader::instance()->fill(node, account));
        QVERIFY(sameNode(node, sentinelNode()));
    }
}

void TestActivesync::writerChangesReachReader()
{
    SyncInfoShmReader *reader = SyncInfoShmReader::instance();
    SyncInfoNode node{};
    {
        SyncInfoShmWriter writer;
        QVERIFY(writer.set(1, 2, 100));
        QVERIFY(writer.set(2, 0, 0));
        QVERIFY(writer.set(3, 1, 30));
        QVERIFY(reader->fill(node, 1));
        QVERIFY(sameNode(node, SyncInfoNode{2, 100, 1}));

        // The account has a record already, so this changes it in place rather than adding a
        // second one.
        QVERIFY(writer.set(1, 0, 900));
        QVERIFY(reader->fill(node, 1));
        QVERIFY(sameNode(node, SyncInfoNode{0, 900, 1}));

        // Removing the first record moves another into its slot; all others stay readable.
        QVERIFY(writer.remove(1));
        // The return value tells whether there was a record to remove, so the second attempt is
        // false.
        QVERIFY(!writer.remove(1));
        node = sentinelNode();
        QVERIFY(!reader->fill(node, 1));
        QVERIFY(sameNode(node, sentinelNode()));
        QVERIFY(reader->fill(node, 2));
        QVERIFY(sameNode(node, SyncInfoNode{0, 0, 2}));
        QVERIFY(reader->fill(node, 3));
        QVERIFY(sameNode(node, SyncInfoNode{1, 30, 3}));

        // Clearing empties the segment but does not close it: the same writer can go on, and the
        // reader finds the new record.
        writer.clear();
        QVERIFY(!reader->fill(node, 2));
        QVERIFY(writer.set(2, 2, 5));
        QVERIFY(reader->fill(node, 2));
        QVERIFY(sameNode(node, SyncInfoNode{2, 5, 2}));
    }
    // A writer that has gone leaves nothing to believe.
    QVERIFY(!reader->fill(node, 2));
}

void TestActivesync::writerRefusesWhenFull()
{
    SyncInfoShmWriter writer;
    for (quint32 account = 1; account <= SyncInfoSegment::Capacity; ++account)
        QVERIFY(writer.set(account, 0, int(account)));
    // The capacity is filled exactly by the loop above. One more account is refused with a
    // warning, and nothing that was there is pushed out for it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no room for account")));
    QVERIFY(!writer.set(SyncInfoSegment::Capacity + 1, 2, 1));
    // Being full concerns new accounts; one that has a record can still be changed.
    QVERIFY(writer.set(SyncInfoSegment::Capacity, 2, 7));

    SyncInfoNode node = sentinelNode();
    QVERIFY(!SyncInfoShmReader::instance()->fill(node, SyncInfoSegment::Capacity + 1));
    QVERIFY(SyncInfoShmReader::instance()->fill(node, SyncInfoSegment::Capacity));
    QVERIFY(sameNode(node, SyncInfoNode{2, 7, SyncInfoSegment::Capacity}));
}

void TestActivesync::writerPublishesWhateverHoldsTheKey_data()
{
    QTest::addColumn<QByteArray>("stale");
    // heldByReader lets the reader attach to the old segment first; heldByItsCreator keeps the
    // planting process attached throughout; keyFreed is what the key must look like once the new
    // writer has published.
    QTest::addColumn<bool>("heldByReader");
    QTest::addColumn<bool>("heldByItsCreator");
    QTest::addColumn<bool>("keyFreed");

    SyncInfoSegment::Header header = SyncInfoSegment::emptyHeader();
    header.count = quint32(threeAccounts.size());
    const QByteArray valid = segmentBytes(header, threeAccounts, SyncInfoSegment::Size);
    // Room for one record, which is smaller than what the writer needs for its own data.
    SyncInfoSegment::Header small = header;
    small.capacity = 1;
    small.count = 1;
    SyncInfoSegment::Header otherSession = header;
    otherSession.bus ^= 1;
    // Bytes without any of the header's values, as another program might keep under the same key.
    const QByteArray foreignData(SyncInfoSegment::Size, '\xa5');

    // A writer of before (this session's header) is closed and removed even while attached;
    // anything else is removed only while nobody is attached. Whatever it is, the new writer
    // publishes, and what the old segment held is not believed.
    QTest::newRow("left with records") << valid << false << false << true;
    QTest::newRow("left with records, reader still attached") << valid << true << false << true;
    QTest::newRow("created, never written") << QByteArray(SyncInfoSegment::Size, '\0') << false << false << true;
    QTest::newRow("too small") << QByteArray(40, '\0') << false << false << true;
    QTest::newRow("too small, reader still attached")
        << segmentBytes(small, threeAccounts.mid(0, 1), int(sizeof(small)) + 16) << true << false << true;
    QTest::newRow("larger") << segmentBytes(header, threeAccounts, SyncInfoSegment::Size * 2) << false << false
                            << true;
    QTest::newRow("another program's data, unused") << foreignData << false << false << true;
    QTest::newRow("another program's data, in use") << foreignData << false << true << false;
    QTest::newRow("another session's segment, unused")
        << segmentBytes(otherSession, threeAccounts, SyncInfoSegment::Size) << false << false << true;
    QTest::newRow("another session's segment, in use")
        << segmentBytes(otherSession, threeAccounts, SyncInfoSegment::Size) << false << true << false;
}

void TestActivesync::writerPublishesWhateverHoldsTheKey()
{
    QFETCH(QByteArray, stale);
    QFETCH(bool, heldByReader);
    QFETCH(bool, heldByItsCreator);
    QFETCH(bool, keyFreed);
    SyncInfoShmReader *reader = SyncInfoShmReader::instance();

    std::unique_ptr<PlantedSegment> held;
    if (heldByItsCreator) {
        held = std::make_unique<PlantedSegment>(stale);
        QVERIFY(held->isValid());
    } else {
        QVERIFY(PlantedSegment::leaveStale(stale));
    }
    // Makes sure that the key really is taken; otherwise a free key later on would prove nothing.
    const int planted = ::shmget(key_t(SyncInfoShmReader::segmentKey()), 0, 0);
    QVERIFY(planted != -1);
    SyncInfoNode node = sentinelNode();
    // A successful read leaves the reader attached to the old segment, and that is what these rows
    // need. Account 1 is in both the full and the small segment.
    if (heldByReader)
        QVERIFY(reader->fill(node, 1));

    {
        SyncInfoShmWriter writer;
        QVERIFY(writer.set(9, 2, 10));
        // Whether the key is free is decided by the time the first set has returned, not when the
        // writer goes.
        QCOMPARE(::shmget(key_t(SyncInfoShmReader::segmentKey()), 0, 0) == -1, keyFreed);
        node = sentinelNode();
        QVERIFY(reader->fill(node, 9));
        QVERIFY(sameNode(node, SyncInfoNode{2, 10, 9}));
        node = sentinelNode();
        // Account 1 was in the old records, and the new writer has not set it. Finding it would
        // mean that the reader still believes the old segment.
        QVERIFY(!reader->fill(node, 1));
        QVERIFY(sameNode(node, sentinelNode()));
        // The writer's own segment is not under the key; it is this session's one segment (once
        // anyone of the user who looked at the old one has let go).
        QTRY_COMPARE(SyncInfoSegment::sessionSegments().size(), 1);
    }
    // The read matters beyond its result: it is here that the reader notices the closed segment
    // and lets go, without which the wait below would not end.
    QVERIFY(!reader->fill(node, 9));
    // The key stays free, or holds only what someone still uses; the writer's segment is gone
    // with the reader's letting go.
    const int left = ::shmget(key_t(SyncInfoShmReader::segmentKey()), 0, 0);
    QCOMPARE(left == -1, keyFreed);
    QTRY_COMPARE(SyncInfoSegment::sessionSegments(), QList<int>());
    // The creator's segment goes first, then whatever a row left under the key, so the next row
    // starts with a free key.
    held.reset();
    PlantedSegment::removeSegmentUnderKey();
}

void TestActivesync::writerSegmentGoesWithItsLastUser_data()
{
    QTest::addColumn<bool>("looker");
    QTest::newRow("writer and reader") << false;
    // Its last user may be a process of another session that looks at it.
    QTest::newRow("another process looks at it meanwhile") << true;
}

void TestActivesync::writerSegmentGoesWithItsLastUser()
{
    QFETCH(bool, looker);
    SyncInfoShmReader *reader = SyncInfoShmReader::instance();
    const QList<int> before = SyncInfoSegment::sessionSegments();
    // The ids below are compared as whole lists, so a segment left by an earlier test would spoil
    // them.
    QCOMPARE(before, QList<int>());
    SyncInfoNode node{};
    std::unique_ptr<Looker> other;
    int id = -1;
    {
        SyncInfoShmWriter writer;
        QVERIFY(writer.set(4, 2, 40));
        // Nothing under the key: the segment is marked for removal from the start.
        QCOMPARE(::shmget(key_t(SyncInfoShmReader::segmentKey()), 0, 0), -1);
        const QList<int> live = SyncInfoSegment::sessionSegments();
        QCOMPARE(live.size(), 1);
        id = live.first();
        QVERIFY(reader->fill(node, 4));
        struct shmid_ds info;
        QCOMPARE(::shmctl(id, IPC_STAT, &info), 0);
        // SHM_DEST shows that removal has been asked for already. The kernel then frees the
        // segment with its last detachment, so even a killed writer leaves nothing behind.
        QVERIFY(info.shm_perm.mode & SHM_DEST);
        // The writer's and the reader's.
        QCOMPARE(ownAttachments(id), 2);
        if (looker) {
            other = std::make_unique<Looker>(id);
            QVERIFY(other->isAttached());
            QCOMPARE(::shmctl(id, IPC_STAT, &info), 0);
            // At least 3 (writer, reader and looker) and not exactly 3, because another process
            // may be attached for a moment and the kernel counts it too.
            QVERIFY(info.shm_nattch >= 3);
        }
    }
    // The reader holds the closed segment until it next looks.
    QCOMPARE(ownAttachments(id), 1);
    QCOMPARE(SyncInfoSegment::sessionSegments(), QList<int>{id});
    // The read fails because the writer closed the segment, and on noticing that the reader
    // detaches, which takes this process's count from 1 to 0.
    QVERIFY(!reader->fill(node, 4));
    QCOMPARE(ownAttachments(id), 0);
    if (other) {
        // The looker is now the last user: the segment is still listed although neither the writer
        // nor the reader of this process holds it.
        QCOMPARE(SyncInfoSegment::sessionSegments(), QList<int>{id});
        other->letGo();
    }
    // Anyone else of the user who looks in lets go a moment later.
    QTRY_COMPARE(SyncInfoSegment::sessionSegments(), QList<int>());
}

// The reader is attached to the first writer's segment when that writer goes. It has to drop it
// and find the second one's, which is a new segment. The second writer sets another state and
// progress for the same account, so values kept from the first cannot pass.
void TestActivesync::readerFollowsRestartedWriter()
{
    SyncInfoShmReader *reader = SyncInfoShmReader::instance();
    SyncInfoNode node{};
    auto first = std::make_unique<SyncInfoShmWriter>();
    QVERIFY(first->set(5, 2, 50));
    QVERIFY(reader->fill(node, 5));
    first.reset();
    QVERIFY(!reader->fill(node, 5));

    SyncInfoShmWriter second;
    QVERIFY(second.set(5, 1, 60));
    QVERIFY(reader->fill(node, 5));
    QVERIFY(sameNode(node, SyncInfoNode{1, 60, 5}));
}

// Runs the tests with a QCoreApplication: the event loop that D-Bus delivery needs, but no
// display.
QTEST_GUILESS_MAIN(TestActivesync)

#include "tst_activesync.moc"
