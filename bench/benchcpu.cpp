// zelbench-cpu: the processor time that the plugin costs while nothing happens, and while its
// service waits for a daemon request, as a share of one core over a few seconds. Its
// counterpart is the same process without the plugin's service: Qt, the session-bus connection
// and the message server alone. The figure is what the service adds to that process, block by
// block: on a virtual machine the one wake-up that ends a window of a few seconds is charged
// anything from 0.3 to 1.4 ms, as much as the whole target, with or without the service.

#include "benchhost.h"
#include "benchreport.h"

#include <qmailserviceaction.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <ctime>

namespace {

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// How often the threads of this process have gone to sleep and been woken since they started:
// the sum of their voluntary context switches. A device's processor sleeps between wake-ups,
// so on a battery their number matters more than the time they take.
qint64 processWakeups()
{
    qint64 total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile status(QStringLiteral("/proc/self/task/%1/status").arg(task));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(int(sizeof("voluntary_ctxt_switches:")) - 1).trimmed().toLongLong();
        }
    }
    return total;
}

struct Window
{
    // Percent of one core.
    double cpu;
    // Counted, not divided by the window's measured length: two windows of the same nominal
    // length with the same wake-ups must compare equal.
    qint64 wakeups;
};

// What the whole process used while its event loop ran for `seconds`, after the work that the
// last change posted (a service's deferred start-up, say) has run. The window's own end is one
// wake-up of the main thread, with or without the service.
Window measureWindow(int seconds)
{
    benchWaitFor([] { return false; }, 300);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const qint64 wakeupsBefore = processWakeups();
    const double before = processCpuSeconds();
    wall.start();
    loop.exec();
    const double used = processCpuSeconds() - before;
    const qint64 wakeups = processWakeups() - wakeupsBefore;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    return {used / elapsed * 100.0, wakeups};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.start())
        return 1;
    const int blocks = BenchReport::setting("ZELBENCH_CPU_BLOCKS", 5);
    // Windows of a multiple of the progress ticker's 1.5 s hold the same number of its ticks
    // wherever they start, so the waiting figure counts ticks, not where the window fell.
    const int seconds = BenchReport::setting("ZELBENCH_CPU_SECONDS", 6);

    BenchSamples bare;
    BenchSamples idle;
    BenchSamples waiting;
    // What the service adds to the process of the same block.
    BenchSamples idleAdded;
    BenchSamples waitingAdded;
    // The same for wake-ups, per window.
    BenchSamples bareWakeups;
    BenchSamples idleWakeups;
    BenchSamples waitingWakeups;
    BenchSamples idleWakeupsAdded;
    BenchSamples waitingWakeupsAdded;
    bool ok = true;
    for (int block = 0; block < blocks; ++block) {
        ok = host.removeService() && ok;
        const Window without = measureWindow(seconds);
        bare.add(without.cpu);
        bareWakeups.add(double(without.wakeups));
        ok = host.createService() && ok;
        const Window withService = measureWindow(seconds);
        idle.add(withService.cpu);
        idleAdded.add(withService.cpu - without.cpu);
        idleWakeups.add(double(withService.wakeups));
        idleWakeupsAdded.add(double(withService.wakeups - without.wakeups));

        // A folder list that the daemon holds until told: the service waits, its progress timer
        // ticking, as during any long synchronisation.
        ok = host.daemon().setAutoCompletion(false) && host.daemon().clearCalls() && ok;
        QMailRetrievalAction action;
        action.retrieveFolderList(host.account(), QMailFolderId(), true);
        ok = host.daemon().waitForCalls(1) && ok;
        const Window whileWaiting = measureWindow(seconds);
        waiting.add(whileWaiting.cpu);
        waitingAdded.add(whileWaiting.cpu - without.cpu);
        waitingWakeups.add(double(whileWaiting.wakeups));
        waitingWakeupsAdded.add(double(whileWaiting.wakeups - without.wakeups));
        const int request = 1 + block;
        ok = host.runAction(action, [&] { host.daemon().completeRequest(request, 200); }) && ok;
        ok = host.daemon().setAutoCompletion(true, 0) && ok;
    }

    const QString span = QStringLiteral("%1 x %2 s").arg(blocks).arg(seconds);
    const QString unit = QStringLiteral("%");
    if (!ok) {
        BenchReport::missing(QStringLiteral("CPU of an idle service"), QStringLiteral("a step failed"),
                             QStringLiteral("< 0.01 %"));
        return 0;
    }
    // The plugin and raw columns are the whole process with and without the service; the ratio
    // column holds what the service adds, which the target is about.
    const auto added = [&unit](const BenchSamples &samples) {
        return QStringLiteral("adds %1").arg(BenchReport::medianAndP90(samples, 1, unit, 4));
    };
    BenchReport::row(QStringLiteral("CPU of an idle service, share of one core (%1)").arg(span),
                     BenchReport::medianAndP90(idle, 1, unit, 4), BenchReport::medianAndP90(bare, 1, unit, 4),
                     added(idleAdded), QStringLiteral("adds < 0.01 %"), idleAdded.median() < 0.01);
    BenchReport::row(QStringLiteral("CPU of a service waiting for a daemon request (%1)").arg(span),
                     BenchReport::medianAndP90(waiting, 1, unit, 4), BenchReport::medianAndP90(bare, 1, unit, 4),
                     added(waitingAdded), QStringLiteral("adds < 0.1 %"), waitingAdded.median() < 0.1);

    // Wake-ups: an idle service has nothing to do, so it must wake nobody; one that waits for
    // the daemon ticks its progress every 1.5 s, and each tick may wake the process once, no more:
    // a window of `seconds` holds seconds / 1.5 ticks. Compared as counts per window, shown per
    // second.
    const QString perSecond = QStringLiteral("/s");
    const double toRate = 1.0 / seconds;
    const auto addedWakeups = [&](const BenchSamples &samples) {
        return QStringLiteral("adds %1").arg(BenchReport::medianAndP90(samples, toRate, perSecond, 2));
    };
    const double ticks = seconds / 1.5;
    BenchReport::row(QStringLiteral("wake-ups of an idle service, per second (%1)").arg(span),
                     BenchReport::medianAndP90(idleWakeups, toRate, perSecond, 2),
                     BenchReport::medianAndP90(bareWakeups, toRate, perSecond, 2), addedWakeups(idleWakeupsAdded),
                     QStringLiteral("adds none"), idleWakeupsAdded.median() <= 0);
    BenchReport::row(QStringLiteral("wake-ups of a service waiting for a daemon request, per second (%1)").arg(span),
                     BenchReport::medianAndP90(waitingWakeups, toRate, perSecond, 2),
                     BenchReport::medianAndP90(bareWakeups, toRate, perSecond, 2), addedWakeups(waitingWakeupsAdded),
                     QStringLiteral("adds <= 1 per 1.5 s tick (0.67 /s)"), waitingWakeupsAdded.median() <= ticks);
    return 0;
}
