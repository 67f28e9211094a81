// zel-leftovercheck <test> [arguments...]
//
// Runs one test executable on the private session bus that CTest made for it, and once the test
// has exited checks that it left nothing behind on that bus or on the machine: no process still
// connected to the bus (a stand-in daemon that was never stopped, a helper), no sync-information
// segment of this session (System V segments outlive their processes), and nothing in the
// session's notifier directory (socket files). What it finds is named on stderr, cleared away so
// the machine stays clean, and fails the test; otherwise the test's own exit status is passed on.

#include <notifierpath.h>
#include <syncinfosegment.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// A process that has exited drops off the bus as soon as the bus daemon reads the closed socket,
// and a segment marked for removal goes once nobody is attached; this is only the bound for a
// check that normally passes at the first look.
constexpr int SettleMs = 5000;

void report(const QString &problem)
{
    std::fprintf(stderr, "zel-leftovercheck: %s\n", qPrintable(problem));
}

// Names on the bus other than the bus itself and this checker's own connection.
QStringList otherPeers(QDBusConnection &bus)
{
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    QStringList others;
    for (const QString &name : names.value()) {
        if (name != QLatin1String("org.freedesktop.DBus") && name != bus.baseService())
            others.append(name);
    }
    return others;
}

int checkProcesses()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        report(QStringLiteral("no session bus to check"));
        return 1;
    }
    QDeadlineTimer deadline(SettleMs);
    QStringList others = otherPeers(bus);
    while (!others.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(20);
        others = otherPeers(bus);
    }
    for (const QString &name : qAsConst(others)) {
        const QDBusReply<uint> pid = bus.interface()->servicePid(name);
        report(QStringLiteral("still on the bus: %1 (process %2)").arg(name).arg(pid.value()));
    }
    return others.size();
}

bool markedForRemoval(int id)
{
    struct shmid_ds info;
    return ::shmctl(id, IPC_STAT, &info) == 0 && (info.shm_perm.mode & SHM_DEST);
}

int checkSegments()
{
    // A segment marked for removal goes with its last user. Any process of the user that looks
    // for its own session's segment (a reader, the check of another suite) attaches every
    // candidate for a moment, so one whose users here have all gone may still be there; it is a
    // leftover only if it stays.
    QDeadlineTimer deadline(SettleMs);
    QList<int> ids = SyncInfoSegment::sessionSegments();
    while (!ids.isEmpty() && std::all_of(ids.cbegin(), ids.cend(), markedForRemoval) && !deadline.hasExpired()) {
        QThread::msleep(20);
        ids = SyncInfoSegment::sessionSegments();
    }
    for (int id : ids) {
        struct shmid_ds info;
        const bool known = ::shmctl(id, IPC_STAT, &info) == 0;
        report(QStringLiteral("sync-information segment %1 left behind (creator %2, %3 attached)")
                   .arg(id)
                   .arg(known ? qint64(info.shm_cpid) : -1)
                   .arg(known ? qint64(info.shm_nattch) : -1));
        ::shmctl(id, IPC_RMID, nullptr);
    }
    return ids.size();
}

int checkNotifierDirectory()
{
    // The notifier paths of this bus all lie in one directory; naming any path of it gives the
    // directory (and makes it, should it be missing, which is then removed again below).
    const QString somePath =
        Activesync::attachmentDowloadNotifierPath(QStringLiteral("0"), QStringLiteral("0"));
    if (somePath.isEmpty())
        return 0;
    QDir directory = QFileInfo(somePath).absoluteDir();
    const QFileInfoList entries =
        directory.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        report(QStringLiteral("left in the notifier directory: %1").arg(entry.fileName()));
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
    // The directory is this bus's alone and the bus ends with the test.
    directory.rmdir(directory.absolutePath());
    return entries.size();
}

}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zel-leftovercheck <test> [arguments...]\n");
        return 2;
    }
    // The test's arguments are taken before QCoreApplication may interpret any of them.
    const QString program = QString::fromLocal8Bit(argv[1]);
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);

    QProcess test;
    test.setProcessChannelMode(QProcess::ForwardedChannels);
    test.setInputChannelMode(QProcess::ForwardedInputChannel);
    test.start(program, arguments);
    if (!test.waitForStarted(-1)) {
        report(QStringLiteral("cannot start %1: %2").arg(program, test.errorString()));
        return 2;
    }
    test.waitForFinished(-1);
    int status = test.exitStatus() == QProcess::NormalExit ? test.exitCode() : 1;
    if (test.exitStatus() != QProcess::NormalExit)
        report(QStringLiteral("%1 crashed").arg(program));

    const int left = checkProcesses() + checkSegments() + checkNotifierDirectory();
    if (left > 0 && status == 0)
        status = 1;
    return status;
}
