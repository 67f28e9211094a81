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

// Percent of one core that the whole process used while its event loop ran for `seconds`,
// after the work that the last change posted (a service's deferred start-up, say) has run.
double cpuShare(int seconds)
{
    benchWaitFor([] { return false; }, 300);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const double before = processCpuSeconds();
    wall.start();
    loop.exec();
    const double used = processCpuSeconds() - before;
    return used / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.start())
        return 1;
    const int blocks = BenchReport::setting("ZELBENCH_CPU_BLOCKS", 5);
    const int seconds = BenchReport::setting("ZELBENCH_CPU_SECONDS", 4);

    BenchSamples bare;
    BenchSamples idle;
    BenchSamples waiting;
    // What the service adds to the process of the same block.
    BenchSamples idleAdded;
    BenchSamples waitingAdded;
    bool ok = true;
    for (int block = 0; block < blocks; ++block) {
        ok = host.removeService() && ok;
        const double without = cpuShare(seconds);
        bare.add(without);
        ok = host.createService() && ok;
        const double withService = cpuShare(seconds);
        idle.add(withService);
        idleAdded.add(withService - without);

        // A folder list that the daemon holds until told: the service waits, its progress timer
        // ticking, as during any long synchronisation.
        ok = host.daemon().setAutoCompletion(false) && host.daemon().clearCalls() && ok;
        QMailRetrievalAction action;
        action.retrieveFolderList(host.account(), QMailFolderId(), true);
        ok = host.daemon().waitForCalls(1) && ok;
        const double whileWaiting = cpuShare(seconds);
        waiting.add(whileWaiting);
        waitingAdded.add(whileWaiting - without);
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
    return 0;
}
