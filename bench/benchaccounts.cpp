// zelbench-accounts: the memory that the plugin's service of an account holds while it is idle,
// with 100 accounts in one message server: the growth of the resident set when the services are
// first created, and the heap they hold, created and deleted block by block. Its counterpart is
// the least a per-account client of the daemon holds: an object subscribed to the daemon's
// requestCompleted.

#include "benchhost.h"
#include "benchreport.h"
#include "rawclient.h"

#include <messageserver.h>

#include <QCoreApplication>
#include <QFile>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int accounts = 100;

// The heap that is in use (allocated and not freed), whether from the arena or mapped: unlike
// the resident set, it falls again when the services are deleted, so every block can measure
// the services anew.
double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd);
}

double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

// Lets the posted work of the last change (deferred start-ups, deletions) run.
void settle()
{
    benchWaitFor([] { return false; }, 300);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.startDaemon())
        return 1;
    QList<QMailAccountId> ids{host.account()};
    for (int i = 1; i < accounts; ++i)
        ids.append(host.addAccount(QStringLiteral("bench %1").arg(i)));
    if (!host.startServer(false))
        return 1;
    const int blocks = 9;

    const auto createAll = [&] {
        host.createService();
        bool all = true;
        for (const QMailAccountId &id : qAsConst(ids))
            all = host.server()->service(id) && all;
        return all;
    };
    const auto removeAll = [&] {
        for (const QMailAccountId &id : qAsConst(ids))
            host.removeService(id);
    };

    // The first creation, in a process that has not had the services before: the resident set
    // grows by what they touch. The raw clients come first and stay, so that neither side is
    // given memory that the other freed.
    bool ok = true;
    settle();
    double resident = residentBytes();
    std::vector<std::unique_ptr<RawClient>> firstClients;
    for (int i = 0; i < accounts; ++i) {
        firstClients.emplace_back(new RawClient);
        ok = firstClients.back()->listen() && ok;
    }
    settle();
    const double rawResident = (residentBytes() - resident) / accounts;
    resident = residentBytes();
    ok = createAll() && ok;
    settle();
    const double pluginResident = (residentBytes() - resident) / accounts;
    removeAll();
    firstClients.clear();
    settle();

    BenchSamples plugin;
    BenchSamples raw;
    const auto measurePlugin = [&] {
        const double before = heapInUse();
        ok = createAll() && ok;
        settle();
        plugin.add((heapInUse() - before) / accounts);
        removeAll();
        settle();
    };
    const auto measureRaw = [&] {
        const double before = heapInUse();
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < accounts; ++i) {
            clients.emplace_back(new RawClient);
            ok = clients.back()->listen() && ok;
        }
        settle();
        raw.add((heapInUse() - before) / accounts);
    };
    for (int block = 0; block < blocks; ++block)
        BenchReport::runInTurn(block, measurePlugin, measureRaw);

    // 64 KiB: a hundred accounts stay under 6.4 MiB, a small part of a mail server's memory on a
    // device, and a service may hold four times what its few dozen objects take now.
    const QString target = QStringLiteral("<= 64 KiB");
    const QString unit = QStringLiteral("KiB");
    const QString residentName =
        QStringLiteral("resident memory per account of an idle service, %1 accounts in one server").arg(accounts);
    const QString heapName = QStringLiteral("heap in use per account of an idle service, %1 accounts (%2 blocks)")
                                 .arg(accounts)
                                 .arg(blocks);
    if (!ok) {
        BenchReport::missing(residentName, QStringLiteral("a service was not created"), target);
        return 0;
    }
    BenchReport::row(residentName, QStringLiteral("%1 %2").arg(BenchReport::number(pluginResident / 1024, 1), unit),
                     QStringLiteral("%1 %2").arg(BenchReport::number(rawResident / 1024, 1), unit),
                     BenchReport::number(pluginResident / rawResident, 1), target, pluginResident <= 64 * 1024);
    BenchReport::info(heapName, BenchReport::blockMedians(plugin, 1.0 / 1024, unit, 1),
                      BenchReport::blockMedians(raw, 1.0 / 1024, unit, 1),
                      BenchReport::number(plugin.median() / raw.median(), 1));
    return 0;
}
