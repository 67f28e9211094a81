#include "daemonfixture.h"
#include "logcapture.h"
#include "serviceaccount.h"
#include "progressticker.h"
#include "zelprogresslistener.h"
#include "zelservice.h"

#include <asdbusinterface.h>
#include <notifierpath.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace {

// The account of the suite's service, as the store numbered it in initTestCase().
qulonglong accountNumber = 0;
constexpr int waitMs = 5000;

// A service whose waiting timer does not tick, so that every progress report it makes comes
// from the listener.
class QuietService : public ZelService
{
public:
    QuietService()
        : ZelService(QMailAccountId(accountNumber))
    {
        progressTicker()->setSelfTicking(false);
    }
};

// The stream as the daemon writes it: 32-bit values in host byte order.
QByteArray values(const QList<qint32> &list)
{
    QByteArray bytes;
    for (const qint32 value : list)
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    return bytes;
}

bool send(QLocalSocket &socket, const QByteArray &bytes)
{
    if (socket.write(bytes) != bytes.size())
        return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(waitMs))
            return false;
    }
    return true;
}

bool isSocketFile(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// What a process that died leaves behind: a socket file that nobody listens on.
bool makeStaleSocketFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= int(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && ::listen(fd, 1) == 0;
    ::close(fd);
    return bound;
}

// The process-wide umask, opened up for the lifetime of the object: a socket's mode then shows
// only what the code under test asked for, not what a restrictive umask would have hidden.
class PermissiveUmask
{
public:
    PermissiveUmask()
        : previous(::umask(0))
    {
    }
    ~PermissiveUmask() { ::umask(previous); }
    PermissiveUmask(const PermissiveUmask &) = delete;
    PermissiveUmask &operator=(const PermissiveUmask &) = delete;

private:
    const mode_t previous;
};

// Records the names of files unlinked from one directory while it lives. Taking a path over by renaming
// a new socket onto it is no deletion of the name, so this tells a removal from a replacement.
class DeletionWatch
{
public:
    explicit DeletionWatch(const QString &directory)
        : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0 && ::inotify_add_watch(fd, QFile::encodeName(directory).constData(), IN_DELETE) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~DeletionWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    DeletionWatch(const DeletionWatch &) = delete;
    DeletionWatch &operator=(const DeletionWatch &) = delete;

    bool isValid() const { return fd >= 0; }

    // The files deleted so far; the kernel queues the events when the unlink happens.
    QStringList deletedNames()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (const char *at = buffer; at < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // Directories (the one QLocalServer binds in before renaming) do not count.
                if ((event->mask & IN_DELETE) && !(event->mask & IN_ISDIR) && event->len > 0)
                    names.append(QFile::decodeName(event->name));
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd;
    QStringList names;
};

} // namespace

// The download progress listener. The test plays the daemon's end with a QLocalSocket of its
// own and, end to end, through the stand-in daemon. The service's progress is observed after
// startWaiting(); its timer does not tick, so every report seen is the listener's.
class tst_ProgressListener : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void reportsTheLastValueOfEachBatch_data();
    void reportsTheLastValueOfEachBatch();
    void logsASessionAndFinishesOnEveryDisconnect();
    void theRequestsCompletionDropsTheConnection();
    void readsWhatWasWrittenBeforeAcceptance_data();
    void readsWhatWasWrittenBeforeAcceptance();
    void servesOneConnectionOnly();
    void connectionSignalWithoutAConnection();
    void pathTakenReportsNothingAndStillFinishes_data();
    void pathTakenReportsNothingAndStillFinishes();
    void staleSocketFileIsTakenOver();
    void throughTheDaemonsControl();
    void aDownloadOfTheDaemon();

private:
    void createListener();
    bool accept(QLocalSocket &daemonEnd);
    QStringList reports() const;
    QStringList linesOnPath() const;
    int batches() const;
    QString quotedPath() const { return QLatin1Char('"') + path + QLatin1Char('"'); }

    DaemonFixture daemon;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<QuietService> service;
    std::unique_ptr<QSignalSpy> progress;
    std::unique_ptr<ZelProgressListener> listener;
    std::unique_ptr<QSignalSpy> finished;
    QString path;
    int serial = 0;
};

void tst_ProgressListener::initTestCase()
{
    QVERIFY(daemon.start());
    // The service's account is one the store holds, as in the field.
    const QMailAccountId account = addServiceAccount();
    QVERIFY(account.isValid());
    accountNumber = account.toULongLong();
    // Without XDG_RUNTIME_DIR Qt warns once, at the first look for the runtime directory; let
    // that happen here, so that the tests see only the listener's warnings.
    QVERIFY(!Activesync::attachmentDowloadNotifierPath(QStringLiteral("0"), QStringLiteral("0")).isEmpty());
}

void tst_ProgressListener::init()
{
    QVERIFY(daemon.reset());
    log.reset(new LogCapture);
    service.reset(new QuietService);
    QVERIFY(service->startWaiting());
    progress.reset(new QSignalSpy(service.get(), SIGNAL(progressChanged(uint,uint))));
    QVERIFY(progress->isValid());
    // A message number of its own for every test function: no path is ever shared.
    path = Activesync::attachmentDowloadNotifierPath(QString::number(++serial), QStringLiteral("1.2"));
    QVERIFY(!path.isEmpty());
    QVERIFY(!QFile::exists(path));
}

void tst_ProgressListener::cleanup()
{
    finished.reset();
    listener.reset();
    progress.reset();
    service.reset();
    log.reset();
    QFile::remove(path);
    daemon.dumpOutputIfFailed();
}

void tst_ProgressListener::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

void tst_ProgressListener::createListener()
{
    listener.reset(new ZelProgressListener(service.get(), path, nullptr));
    finished.reset(new QSignalSpy(listener.get(), SIGNAL(finished(QString))));
    QVERIFY(finished->isValid());
    QCOMPARE(listener->path(), path);
}

// Connects the daemon's end and waits until the listener has taken the connection.
bool tst_ProgressListener::accept(QLocalSocket &daemonEnd)
{
    daemonEnd.connectToServer(path, QIODevice::WriteOnly);
    if (!daemonEnd.waitForConnected(waitMs))
        return false;
    return QTest::qWaitFor([this] { return log->hasMessaging(QStringLiteral("received incoming connection to path")); },
                           waitMs);
}

QStringList tst_ProgressListener::reports() const
{
    QStringList values;
    for (const QList<QVariant> &arguments : *progress)
        values.append(QStringLiteral("%1/%2").arg(arguments.at(0).toUInt()).arg(arguments.at(1).toUInt()));
    return values;
}

QStringList tst_ProgressListener::linesOnPath() const
{
    QStringList lines;
    for (const QString &line : log->messaging()) {
        if (line.endsWith(quotedPath()))
            lines.append(line);
    }
    return lines;
}

// Every read of a batch ends in one "progress" line, also when it reports nothing.
int tst_ProgressListener::batches() const
{
    int count = 0;
    for (const QString &line : linesOnPath())
        count += line.startsWith(QLatin1String("progress ")) ? 1 : 0;
    return count;
}

void tst_ProgressListener::reportsTheLastValueOfEachBatch_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("outOfRange"); // how many batches end in a value above 100

    const QByteArray split = values({55});
    const QByteArray bytewise = values({77});

    QTest::newRow("three values in one batch report the last")
        << QList<QByteArray>{values({10, 20, 30})} << QStringList{"30/100"} << 0;
    QTest::newRow("six bytes report one value, the next batch completes the other")
        << QList<QByteArray>{values({40}) + split.left(2), split.mid(2)} << QStringList{"40/100", "55/100"} << 0;
    QTest::newRow("a value arriving byte by byte")
        << QList<QByteArray>{bytewise.mid(0, 1), bytewise.mid(1, 1), bytewise.mid(2, 1), bytewise.mid(3, 1)}
        << QStringList{"77/100"} << 0;
    QTest::newRow("a batch ending in a negative value reports nothing")
        << QList<QByteArray>{values({60, -1})} << QStringList() << 0;
    QTest::newRow("a negative batch between two reports")
        << QList<QByteArray>{values({20}), values({-5}), values({35})} << QStringList{"20/100", "35/100"} << 0;
    QTest::newRow("zero is reported") << QList<QByteArray>{values({0})} << QStringList{"0/100"} << 0;
    QTest::newRow("100 is reported") << QList<QByteArray>{values({99, 100})} << QStringList{"100/100"} << 0;
    QTest::newRow("values above 100 report nothing")
        << QList<QByteArray>{values({150}), values({100, 2147483647}), values({101})} << QStringList() << 3;
    QTest::newRow("a value above 100 between two reports")
        << QList<QByteArray>{values({20}), values({5000}), values({35})} << QStringList{"20/100", "35/100"} << 1;
    QTest::newRow("a batch ending in range after a value above 100")
        << QList<QByteArray>{values({1000, 42})} << QStringList{"42/100"} << 0;
    // Eleven bytes of text: two whole values that are no percentages, three bytes left over.
    QTest::newRow("garbage reports nothing")
        << QList<QByteArray>{QByteArrayLiteral("garbage!!!!")} << QStringList() << 1;
    QList<qint32> many;
    for (int i = 0; i < 5000; ++i)
        many.append(i % 90);
    many.append(42);
    QTest::newRow("a batch longer than one read reports its last value")
        << QList<QByteArray>{values(many) + split.left(3), split.mid(3)} << QStringList{"42/100", "55/100"} << 0;
}

void tst_ProgressListener::reportsTheLastValueOfEachBatch()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, expected);

    createListener();
    QLocalSocket daemonEnd;
    QVERIFY(accept(daemonEnd));
    int expectedBatches = batches();
    for (const QByteArray &bytes : qAsConst(writes)) {
        QVERIFY(send(daemonEnd, bytes));
        ++expectedBatches;
        QTRY_COMPARE(batches(), expectedBatches);
    }

    QCOMPARE(reports(), expected);
    // The first report hands the progress over to the listener for the rest of the action.
    QCOMPARE(service->progressTicker()->isCounterAllowed(), expected.isEmpty());
    QCOMPARE(finished->count(), 0);
    QFETCH(int, outOfRange);
    QCOMPARE(log->warnings().size(), outOfRange);
    for (const QString &warning : log->warnings())
        QVERIFY2(warning.startsWith(QLatin1String("ignoring progress ")) && warning.endsWith(quotedPath()),
                 qPrintable(warning));
}

void tst_ProgressListener::logsASessionAndFinishesOnEveryDisconnect()
{
    {
        // Whatever umask the suite runs under, the socket's mode is the listener's own choice.
        const PermissiveUmask umask;
        createListener();
    }
    // Only the user who runs the message server may connect.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QVERIFY(isSocketFile(path));
    QCOMPARE(QFile::permissions(path) & others, QFile::Permissions());
    QVERIFY(QFile::permissions(path) & QFile::WriteOwner);

    QLocalSocket daemonEnd;
    QVERIFY(accept(daemonEnd));
    QVERIFY(send(daemonEnd, values({30, 45})));
    QTRY_COMPARE(reports(), QStringList{"45/100"});
    QCOMPARE(linesOnPath(), (QStringList{
        "received incoming connection to path " + quotedPath(),
        "0 bytes available to read from path " + quotedPath(),
        "progress -1 on path " + quotedPath(),
        "8 bytes available to read from path " + quotedPath(),
        "progress 45 on path " + quotedPath(),
    }));
    // The accepted connection closed the server: the path is free again.
    QVERIFY(!QFile::exists(path));

    daemonEnd.disconnectFromServer();
    QTRY_VERIFY(finished->count() > 0);
    const auto disconnectLines = [this] { return linesOnPath().count("disconnected from path " + quotedPath()); };
    QCOMPARE(finished->count(), disconnectLines());

    // Later runs, such as the download request's completion, finish it again.
    const int before = finished->count();
    listener->onDisconnected();
    QCOMPARE(finished->count(), before + 1);
    QCOMPARE(disconnectLines(), before + 1);
    for (const QList<QVariant> &arguments : qAsConst(*finished))
        QCOMPARE(arguments.at(0).toString(), path);
    QCOMPARE(reports(), QStringList{"45/100"});
    QCOMPARE(log->warnings(), QStringList());
}

void tst_ProgressListener::theRequestsCompletionDropsTheConnection()
{
    createListener();
    QLocalSocket daemonEnd;
    QVERIFY(accept(daemonEnd));
    QVERIFY(send(daemonEnd, values({40})));
    QTRY_COMPARE(reports(), QStringList{"40/100"});

    // The download request completes while the daemon still holds its end.
    listener->onDisconnected();
    QVERIFY(finished->count() > 0);
    QCOMPARE(finished->count(), linesOnPath().count("disconnected from path " + quotedPath()));
    QTRY_COMPARE(daemonEnd.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(reports(), QStringList{"40/100"});
    QCOMPARE(log->warnings(), QStringList());
}

void tst_ProgressListener::readsWhatWasWrittenBeforeAcceptance_data()
{
    QTest::addColumn<bool>("closeFirst");
    QTest::newRow("the daemon stays connected") << false;
    QTest::newRow("the daemon has closed its end already") << true;
}

void tst_ProgressListener::readsWhatWasWrittenBeforeAcceptance()
{
    QFETCH(bool, closeFirst);

    createListener();
    // No event loop runs between these steps, so the listener has not taken the connection yet.
    QLocalSocket daemonEnd;
    daemonEnd.connectToServer(path, QIODevice::WriteOnly);
    QVERIFY(daemonEnd.waitForConnected(waitMs));
    QVERIFY(send(daemonEnd, values({10, 64})));
    if (closeFirst) {
        daemonEnd.disconnectFromServer();
        QCOMPARE(daemonEnd.state(), QLocalSocket::UnconnectedState);
    }
    QVERIFY(!log->hasMessaging(QStringLiteral("received incoming connection to path")));

    QTRY_COMPARE(reports(), QStringList{"64/100"});
    if (closeFirst)
        QTRY_VERIFY(finished->count() > 0);
    else
        QCOMPARE(finished->count(), 0);
    QCOMPARE(log->warnings(), QStringList());
}

void tst_ProgressListener::servesOneConnectionOnly()
{
    createListener();
    QLocalSocket first;
    QVERIFY(accept(first));
    QVERIFY(send(first, values({20})));
    QTRY_COMPARE(reports(), QStringList{"20/100"});

    // The server closed with the first connection, so a second one finds nobody to talk to.
    QLocalSocket second;
    second.connectToServer(path, QIODevice::WriteOnly);
    QCOMPARE(second.state(), QLocalSocket::UnconnectedState);
    QVERIFY(send(first, values({30})));
    QTRY_COMPARE(reports(), (QStringList{"20/100", "30/100"}));

    // Qt drops queued connections when the server closes, so a second connection can only reach
    // the listener through a server that listens again; it is refused and the first goes on.
    auto *server = listener->findChild<QLocalServer *>();
    QVERIFY(server);
    QVERIFY(server->listen(path));
    QLocalSocket third;
    third.connectToServer(path, QIODevice::WriteOnly);
    QVERIFY(third.waitForConnected(waitMs));
    QTRY_COMPARE(log->warnings(), QStringList{"already connected to path " + quotedPath()});
    QTRY_COMPARE(third.state(), QLocalSocket::UnconnectedState);
    QVERIFY(send(first, values({40})));
    QTRY_COMPARE(reports(), (QStringList{"20/100", "30/100", "40/100"}));
    QCOMPARE(finished->count(), 0);
}

void tst_ProgressListener::connectionSignalWithoutAConnection()
{
    createListener();
    listener->onNewConnection();
    QCOMPARE(log->warnings(), QStringList{"no pending socket on path " + quotedPath()});

    // Still listening.
    QLocalSocket daemonEnd;
    QVERIFY(accept(daemonEnd));
    QVERIFY(send(daemonEnd, values({12})));
    QTRY_COMPARE(reports(), QStringList{"12/100"});
    QCOMPARE(log->warnings().size(), 1);
}

void tst_ProgressListener::pathTakenReportsNothingAndStillFinishes_data()
{
    QTest::addColumn<bool>("liveServer");
    QTest::newRow("a live server answers on the path") << true;
    QTest::newRow("a file that is no socket lies there") << false;
}

void tst_ProgressListener::pathTakenReportsNothingAndStillFinishes()
{
    QFETCH(bool, liveServer);

    QLocalServer occupant;
    const QByteArray content("not a socket");
    if (liveServer) {
        QVERIFY(occupant.listen(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

    createListener();
    QCOMPARE(log->warnings(), QStringList{"server is already listening path " + quotedPath()});
    // No server: nothing written to the path can reach the listener.
    QVERIFY(!listener->findChild<QLocalServer *>());
    listener->onNewConnection();
    QCOMPARE(log->warnings().last(), "no pending socket on path " + quotedPath());

    // The path still belongs to its holder.
    if (liveServer) {
        QLocalSocket daemonEnd;
        daemonEnd.connectToServer(path, QIODevice::WriteOnly);
        QVERIFY(daemonEnd.waitForConnected(waitMs));
        QVERIFY(send(daemonEnd, values({50})));
        QVERIFY(occupant.isListening());
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    // The download request's completion still finishes it, as often as it comes.
    listener->onDisconnected();
    listener->onDisconnected();
    QCOMPARE(finished->count(), 2);
    for (const QList<QVariant> &arguments : qAsConst(*finished))
        QCOMPARE(arguments.at(0).toString(), path);
    QCOMPARE(linesOnPath(), (QStringList{"disconnected from path " + quotedPath(),
                                         "disconnected from path " + quotedPath()}));
    QCOMPARE(reports(), QStringList());
    QVERIFY(service->progressTicker()->isCounterAllowed());
}

void tst_ProgressListener::staleSocketFileIsTakenOver()
{
    QVERIFY(makeStaleSocketFile(path));
    QVERIFY(isSocketFile(path));
    DeletionWatch watch(QFileInfo(path).absolutePath());
    QVERIFY(watch.isValid());

    createListener();
    QCOMPARE(log->warnings(), QStringList());
    QCOMPARE(linesOnPath(), QStringList{"removing stale socket file at path " + quotedPath()});
    // Removed, not merely replaced: a server that binds the path itself (no access options)
    // could not listen on it otherwise. (The inode number says nothing here: a socket bound
    // after the removal may well get the freed number back.)
    QCOMPARE(watch.deletedNames(), QStringList{QFileInfo(path).fileName()});
    QVERIFY(isSocketFile(path));

    QLocalSocket daemonEnd;
    QVERIFY(accept(daemonEnd));
    QVERIFY(send(daemonEnd, values({70})));
    QTRY_COMPARE(reports(), QStringList{"70/100"});
}

void tst_ProgressListener::throughTheDaemonsControl()
{
    createListener();
    int connection = 0;
    QVERIFY(daemon.notifierConnect(path, &connection));
    QTRY_VERIFY(log->hasMessaging(QStringLiteral("received incoming connection to path")));
    const int acceptanceBatches = batches();

    QVERIFY(daemon.notifierWrite(connection, values({5, 15, 25})));
    QTRY_COMPARE(batches(), acceptanceBatches + 1);
    QCOMPARE(reports(), QStringList{"25/100"});

    const QByteArray ninety = values({90});
    QVERIFY(daemon.notifierWrite(connection, ninety.left(3)));
    QVERIFY(daemon.notifierWrite(connection, ninety.mid(3) + values({-1}).left(1)));
    QTRY_COMPARE(reports(), (QStringList{"25/100", "90/100"}));

    QVERIFY(daemon.notifierClose(connection));
    QTRY_VERIFY(finished->count() > 0);
    QCOMPARE(finished->first().at(0).toString(), path);
    QCOMPARE(reports(), (QStringList{"25/100", "90/100"}));
    QCOMPARE(log->warnings(), QStringList());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_ProgressListener::aDownloadOfTheDaemon()
{
    // The daemon computes the path from the same message and location texts.
    const QString message = QString::number(serial);
    const QString location = QStringLiteral("1.2");
    QCOMPARE(Activesync::attachmentDowloadNotifierPath(message, location), path);
    createListener();

    const QDBusReply<int> reply =
        service->daemonInterface()->downloadAttachment(accountNumber, qulonglong(serial), location, QDBus::Block);
    QVERIFY(reply.isValid());

    // The daemon streams rising percentages and closes; batches may merge, the last is 100.
    QTRY_VERIFY_WITH_TIMEOUT(finished->count() > 0, waitMs);
    const QStringList seen = reports();
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), QStringLiteral("100/100"));
    const QStringList stream{"0/100", "25/100", "50/100", "75/100", "100/100"};
    int previous = -1;
    for (const QString &report : seen) {
        const int index = stream.indexOf(report);
        QVERIFY2(index > previous, qPrintable(report));
        previous = index;
    }
    QVERIFY(!service->progressTicker()->isCounterAllowed());
    QCOMPARE(log->warnings(), QStringList());
    ZEL_COMPARE_CALLS(daemon, QStringList{QStringLiteral("downloadAttachment(%1, %2, \"1.2\")").arg(accountNumber).arg(serial)});
}

QTEST_MAIN(tst_ProgressListener)

#include "tst_progresslistener.moc"
