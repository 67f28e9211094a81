// zel-leaveleftovers segment|socket|process|crash|nothing
//
// Leaves one kind of leftover behind on purpose, so that the suite can see zel-leftovercheck
// catch it: a sync-information segment of this session under the key, a socket file in this
// bus's notifier directory, or a stand-in daemon that nobody stops. Or it crashes, leaving
// nothing, or ends well, leaving nothing: the check must fail the one and pass the other.

#include <notifierpath.h>
#include <syncinfo.h>
#include <syncinfosegment.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <asdbusnames.h>

#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

namespace {

constexpr int StartTimeoutMs = 20000;

bool leaveSegment()
{
    const int id = ::shmget(key_t(SyncInfoShmReader::segmentKey()), size_t(SyncInfoSegment::Size),
                            IPC_CREAT | IPC_EXCL | 0600);
    if (id == -1)
        return false;
    void *address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1))
        return false;
    SyncInfoSegment::writeHeader(address, SyncInfoSegment::emptyHeader());
    ::shmdt(address);
    return true;
}

bool leaveSocket()
{
    const QString path = Activesync::attachmentDowloadNotifierPath(QStringLiteral("7"), QStringLiteral("1.2"));
    QFile file(path);
    return !path.isEmpty() && file.open(QIODevice::WriteOnly);
}

bool leaveProcess()
{
    const QString program = qEnvironmentVariable("ZELMAIL_BIN_DIR") + QLatin1String("/asdaemon-standin");
    if (!QProcess::startDetached(program, {}))
        return false;
    // Only once the daemon is on the bus is it a leftover the check can see.
    const QString name = QLatin1String(Activesync::DaemonServiceName);
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(name)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString kind = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (kind == QLatin1String("crash")) {
        // No core file: the crash is the point, not its remains.
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::abort();
    }
    if (kind == QLatin1String("nothing"))
        return 0;
    bool left = false;
    if (kind == QLatin1String("segment"))
        left = leaveSegment();
    else if (kind == QLatin1String("socket"))
        left = leaveSocket();
    else if (kind == QLatin1String("process"))
        left = leaveProcess();
    if (!left) {
        std::fprintf(stderr, "zel-leaveleftovers: could not leave a %s behind\n", qPrintable(kind));
        return 2;
    }
    return 0;
}
