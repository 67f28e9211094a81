// zelbench-host: what zelmail-host costs per action over a long run, against what the plugin
// path costs for the same action. The host is run as integrators run it, as a process of its
// own (`zelmail-host fetch 1 --repeat N`) against the stand-in daemon on this bus; the plugin
// path is the same retrieval made by a client of the stand-in message server in this process.
// The host's cost is its processor time, since what it adds is work, not waiting; it is held
// against a plugin-path action as the action figures measure one (its elapsed time), and shown
// beside that path's processor time as well.

#include "benchhost.h"
#include "benchreport.h"

#include <QCoreApplication>

#include <qmailserviceaction.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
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

// The processor time so far of every thread of a running process, in microseconds, from the
// scheduler's own nanosecond count (the tick-based counts of /proc/PID/stat are far too coarse
// for a few hundred actions).
double runningCpuMicroseconds(pid_t pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double total = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').first().toDouble() / 1e3;
    }
    return total;
}

// One run of the host with `actions` fetches: its processor time when the first, the early-th
// and the last fetch had been reported, so that start-up and the summary table stay outside
// both windows. False when it did not run to a successful end.
bool hostRun(const QByteArray &host, int actions, int early, double cpuAt[3])
{
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray count = QByteArray::number(actions);
    std::vector<QByteArray> words{host, "--bus", bus, "fetch", "1", "--repeat", count};
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // A store of its own for each run: the host numbers its mailbox by the ids that a new store
    // hands out, so no run may follow another in the same directory.
    const QByteArray parent = qgetenv("QMF_DATA");
    QTemporaryDir store((parent.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(parent)) + QStringLiteral("/host-XXXXXX"));
    if (!store.isValid()) {
        std::fprintf(stderr, "bench: cannot make a store directory for the host: %s\n", qPrintable(store.errorString()));
        return false;
    }
    std::vector<QByteArray> settings;
    for (char **entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "QMF_DATA=", 9) != 0)
            settings.emplace_back(*entry);
    }
    settings.push_back("QMF_DATA=" + QFile::encodeName(store.path()));
    std::vector<char *> envp;
    for (QByteArray &setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&files, pipeEnds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, host.constData(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        std::fprintf(stderr, "bench: cannot start %s: %s\n", host.constData(), std::strerror(spawned));
        return false;
    }

    // The host writes each action's lines as it goes; a line is read the moment it comes.
    const int marks[3] = {1, early, actions};
    int next = 0;
    FILE *out = fdopen(pipeEnds[0], "r");
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, out) > 0) {
        if (next < 3 && std::strstr(line, QByteArray(QByteArray(" (") + QByteArray::number(marks[next]) + " of " + count
                                                     + "): successful after").constData())) {
            cpuAt[next] = runningCpuMicroseconds(pid);
            ++next;
        }
    }
    std::free(line);
    std::fclose(out);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || next < 3) {
        std::fprintf(stderr, "bench: zelmail-host fetch 1 --repeat %d ended with status %d\n", actions, status);
        return false;
    }
    return true;
}

// The plugin path: the same fetch through the message server, made by a client in this
// process; its processor time and its elapsed time per action.
bool pluginPath(BenchHost &bench, const QMailMessageId &message, int actions, double *cpu, double *elapsed)
{
    QElapsedTimer clock;
    clock.start();
    const double before = processCpuMicroseconds();
    for (int i = 0; i < actions; ++i) {
        QMailRetrievalAction action;
        if (!bench.runAction(action, [&] { action.retrieveMessages({message}, QMailRetrievalAction::Content); }))
            return false;
    }
    *cpu = (processCpuMicroseconds() - before) / actions;
    *elapsed = double(clock.nsecsElapsed()) / 1e3 / actions;
    return true;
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
    const int actions = qMax(20, BenchReport::setting("ZELBENCH_HOST_ACTIONS", 1000));
    const int early = actions / 10;
    const int blocks = BenchReport::blocks();

    // Per block: the host's processor time per action early in a run (actions 2 to early) and
    // late in it (early + 1 to the last), and the plugin path's cost per action.
    BenchSamples earlyCost;
    BenchSamples lateCost;
    BenchSamples pluginCpu;
    BenchSamples pluginElapsed;
    bool ok = true;
    for (int block = 0; block < blocks && ok; ++block) {
        double cpuAt[3] = {};
        double cpu = 0;
        double elapsed = 0;
        const auto runHost = [&] {
            bench.daemon().clearCalls();
            ok = hostRun(host, actions, early, cpuAt) && ok;
        };
        const auto runPlugin = [&] { ok = pluginPath(bench, messages.first(), actions, &cpu, &elapsed) && ok; };
        BenchReport::runInTurn(block, runHost, runPlugin);
        bench.daemon().clearCalls();
        earlyCost.add((cpuAt[1] - cpuAt[0]) / (early - 1));
        lateCost.add((cpuAt[2] - cpuAt[1]) / (actions - early));
        pluginCpu.add(cpu);
        pluginElapsed.add(elapsed);
    }

    const QString run = QStringLiteral("zelmail-host fetch 1 --repeat %1").arg(actions);
    const QString name = QStringLiteral("%1, host CPU per action (actions %2 to %3; %4 runs) vs a plugin-path action")
                             .arg(run)
                             .arg(early + 1)
                             .arg(actions)
                             .arg(blocks);
    const QString cpuName = QStringLiteral("%1, host CPU per action vs the plugin path's CPU per action").arg(run);
    const QString growthName = QStringLiteral("%1, host CPU per action, actions %2 to %3 / 2 to %4")
                                   .arg(run)
                                   .arg(early + 1)
                                   .arg(actions)
                                   .arg(early);
    if (!ok) {
        BenchReport::missing(name, QStringLiteral("a run failed"), QStringLiteral("<= 2 x plugin path"));
        BenchReport::missing(growthName, QStringLiteral("a run failed"), QStringLiteral("<= 1.2"));
        return 1;
    }
    const QString us = QStringLiteral("us");
    const double ratio = lateCost.median() / pluginElapsed.median();
    BenchReport::row(name, BenchReport::medianAndP90(lateCost, 1, us), BenchReport::medianAndP90(pluginElapsed, 1, us),
                     BenchReport::number(ratio, 2), QStringLiteral("<= 2 x plugin path"), ratio <= 2.0);
    BenchReport::info(cpuName, BenchReport::medianAndP90(lateCost, 1, us), BenchReport::medianAndP90(pluginCpu, 1, us),
                      BenchReport::number(lateCost.median() / pluginCpu.median(), 2));
    const double growth = lateCost.median() / earlyCost.median();
    BenchReport::row(growthName, BenchReport::number(growth, 2), QStringLiteral("-"), BenchReport::number(growth, 2),
                     QStringLiteral("<= 1.2"), growth <= 1.2);
    return 0;
}
