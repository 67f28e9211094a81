// zelbench-host: what zelmail-host costs per action over a long run, against what the plugin
// path costs for the same action. The host is run as integrators run it, as a process of its
// own (`zelmail-host fetch 1 --repeat N`) against the stand-in daemon on this bus; the plugin
// path is the same retrieval made by a client of the stand-in message server in this process.
// Both are measured as processor time, since the host's cost is work, not waiting.

#include "benchhost.h"
#include "benchreport.h"

#include <QCoreApplication>

#include <qmailserviceaction.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

double processCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double microseconds(const timeval &value)
{
    return double(value.tv_sec) * 1e6 + double(value.tv_usec);
}

// The processor time, user and system, of one whole run of the host with `repeat` fetches;
// negative when it did not run to a successful end.
double hostRunCpu(const QByteArray &host, int repeat)
{
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray count = QByteArray::number(repeat);
    std::vector<QByteArray> words{host, "--bus", bus, "fetch", "1", "--repeat", count};
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // Its output is read by nobody; formatting it is still part of its cost.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, host.constData(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", host.constData(), std::strerror(spawned));
        return -1;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: zelmail-host fetch 1 --repeat %d ended with status %d\n", repeat, status);
        return -1;
    }
    return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}

// The processor time of this process per fetch of one message through the message server.
double pluginPathCpu(BenchHost &bench, const QMailMessageId &message, int actions)
{
    const double before = processCpuMicroseconds();
    for (int i = 0; i < actions; ++i) {
        QMailRetrievalAction action;
        if (!bench.runAction(action, [&] { action.retrieveMessages({message}, QMailRetrievalAction::Content); }))
            return -1;
    }
    return (processCpuMicroseconds() - before) / actions;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost bench;
    if (!bench.start())
        return 1;
    const QByteArray host = qgetenv("ZELMAIL_BIN_DIR") + "/zelmail-host";
    const QMailMessageIdList messages = bench.addMessages(1, false);
    const int actions = BenchReport::setting("ZELBENCH_HOST_ACTIONS", 1000);
    const int early = qMax(2, actions / 10);
    const int blocks = BenchReport::blocks();

    // Per block: the host's cost per action early in a run (actions 2 to early) and late in it
    // (early + 1 to actions), each as the difference of two whole runs so that start-up and the
    // summary drop out, and the plugin path's cost per action.
    BenchSamples earlyCost;
    BenchSamples lateCost;
    BenchSamples pluginCost;
    bool ok = true;
    for (int block = 0; block < blocks && ok; ++block) {
        double runs[3] = {};
        const int sizes[3] = {1, early, actions};
        const auto runHost = [&] {
            for (int i = 0; i < 3; ++i) {
                bench.daemon().clearCalls();
                runs[i] = hostRunCpu(host, sizes[i]);
                ok = ok && runs[i] >= 0;
            }
        };
        double plugin = 0;
        const auto runPlugin = [&] {
            plugin = pluginPathCpu(bench, messages.first(), actions);
            ok = ok && plugin >= 0;
        };
        BenchReport::runInTurn(block, runHost, runPlugin);
        bench.daemon().clearCalls();
        if (!ok)
            break;
        earlyCost.add((runs[1] - runs[0]) / (early - 1));
        lateCost.add((runs[2] - runs[1]) / (actions - early));
        pluginCost.add(plugin);
    }

    const QString name = QStringLiteral("zelmail-host fetch 1 --repeat %1, CPU per action (actions %2 to %1; %3 runs) vs the "
                                        "plugin path's")
                             .arg(actions)
                             .arg(early + 1)
                             .arg(blocks);
    const QString growthName = QStringLiteral("zelmail-host fetch 1 --repeat %1, CPU per action, actions %2 to %1 / 2 to %3")
                                   .arg(actions)
                                   .arg(early + 1)
                                   .arg(early);
    if (!ok) {
        BenchReport::missing(name, QStringLiteral("a run failed"), QStringLiteral("<= 2 x plugin path"));
        BenchReport::missing(growthName, QStringLiteral("a run failed"), QStringLiteral("<= 1.2"));
        return 1;
    }
    const double ratio = lateCost.median() / pluginCost.median();
    BenchReport::row(name, BenchReport::medianAndP90(lateCost, 1, QStringLiteral("us")),
                     BenchReport::medianAndP90(pluginCost, 1, QStringLiteral("us")), BenchReport::number(ratio, 2),
                     QStringLiteral("<= 2 x plugin path"), ratio <= 2.0);
    const double growth = lateCost.median() / earlyCost.median();
    BenchReport::row(growthName, BenchReport::number(growth, 2), QStringLiteral("-"), BenchReport::number(growth, 2),
                     QStringLiteral("<= 1.2"), growth <= 1.2);
    return 0;
}
