// zelbench-hang: what one account's hung daemon calls cost the others in the same message
// server, which serves every account on one thread. A healthy account's folder list while
// another account's sends hang, against the same folder list with no other account, at
// callTimeouts from 1 to 60 s; and the event loop's longest stall while three sends hang,
// against its longest stall while three sends go through.

#include "benchhost.h"
#include "benchreport.h"

#include <scriptedreply.h>

#include <qmailmessagekey.h>
#include <qmailserviceaction.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// How long the daemon holds each hung send before it answers. Longer than the shortest
// callTimeout, so that one times out; shorter than the others, where the call is pending
// throughout, as a hung call is until its limit: what matters is that the healthy account's
// actions run while it is, and a longer hold would only make the run longer.
constexpr int holdMs = 1500;

struct HungAccount
{
    int callTimeout;
    QMailAccountId id;
    QMailFolderId outbox;
};

void removeMessagesOf(const QMailAccountId &account)
{
    QMailStore::instance()->removeMessages(QMailMessageKey::parentAccountId(account));
}

// Runs the event loop until the action is no longer in progress or the timeout has passed.
bool waitUntilEnded(const QMailServiceAction &action, int timeoutMs)
{
    return benchWaitFor(
        [&action] {
            return action.activity() == QMailServiceAction::Successful
                   || action.activity() == QMailServiceAction::Failed;
        },
        timeoutMs);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.startDaemon())
        return 1;
    QList<HungAccount> hung{{1000, {}, {}}, {3000, {}, {}}, {10000, {}, {}}, {60000, {}, {}}};
    for (HungAccount &account : hung)
        account.id = host.addAccount(QStringLiteral("hung %1").arg(account.callTimeout), account.callTimeout, nullptr,
                                     &account.outbox);
    if (!host.startServer())
        return 1;
    for (const HungAccount &account : qAsConst(hung))
        host.removeService(account.id);

    const int blocks = 5;
    const int maxSamples = 200;
    bool ok = true;
    QMailRetrievalAction folderList;
    const auto healthyOnce = [&]() -> double {
        QElapsedTimer timer;
        timer.start();
        ok = host.runAction(folderList,
                            [&] { folderList.retrieveFolderList(host.account(), QMailFolderId(), true); }, 120000)
             && ok;
        return double(timer.nsecsElapsed()) / 1000.0;
    };
    for (int i = 0; i < 20; ++i)
        healthyOnce();

    // Only the hung account of the moment has a service.
    const auto serveOnly = [&](const HungAccount *served) {
        for (const HungAccount &account : qAsConst(hung))
            host.removeService(account.id);
        if (served) {
            host.createService();
            for (const HungAccount &account : qAsConst(hung)) {
                if (&account != served)
                    host.removeService(account.id);
            }
        }
        benchWaitFor([] { return false; }, 100);
    };

    for (const HungAccount &account : qAsConst(hung)) {
        BenchSamples alone;
        BenchSamples beside;
        const auto runAlone = [&] {
            serveOnly(nullptr);
            BenchSamples samples;
            for (int i = 0; i < 20; ++i)
                samples.add(healthyOnce());
            alone.add(samples.median());
        };
        const auto runBeside = [&] {
            serveOnly(&account);
            removeMessagesOf(account.id);
            host.addMessagesTo(account.id, account.outbox, 1, true);
            ok = host.daemon().scriptReply(QStringLiteral("sendMail"), ScriptedReply::fresh().replyDelay(holdMs)) && ok;
            QMailTransmitAction transmit;
            QElapsedTimer sinceStart;
            sinceStart.start();
            transmit.transmitMessages(account.id);
            // The folder lists start behind the transmission, whose send is made first, and
            // go on for as long as it runs.
            BenchSamples samples;
            do {
                samples.add(healthyOnce());
            } while (samples.count() < maxSamples && transmit.activity() == QMailServiceAction::InProgress);
            waitUntilEnded(transmit, account.callTimeout + holdMs + 5000);
            beside.add(samples.median());
            // Whatever is left of the hold passes before the next block, so that a late answer
            // and its completion fall into none.
            benchWaitFor([] { return false; }, int(std::max<qint64>(0, holdMs + 200 - sinceStart.elapsed())));
        };
        for (int block = 0; block < blocks; ++block)
            BenchReport::runInTurn(block, runAlone, runBeside);
        serveOnly(nullptr);

        const QString name = QStringLiteral("one folder-list action while another account's send hangs, callTimeout %1 s "
                                            "(median of %2 block medians)")
                                 .arg(QLocale(QLocale::English).toString(account.callTimeout / 1000))
                                 .arg(blocks);
        const QString target = QStringLiteral("<= 1.2 x alone");
        if (!ok) {
            BenchReport::missing(name, QStringLiteral("a step failed"), target);
            continue;
        }
        const double ratio = beside.median() / alone.median();
        BenchReport::row(name, BenchReport::blockMedians(beside, 1, QStringLiteral("us")),
                         BenchReport::blockMedians(alone, 1, QStringLiteral("us")), BenchReport::number(ratio, 2),
                         target, ratio <= 1.2);
    }

    // The longest time between two ticks of a 1 ms timer, while a transmission of three
    // messages runs: with every send hung (the daemon never answers; callTimeout 1 s) or with
    // every send answered at once.
    const HungAccount &stallAccount = hung.first();
    BenchSamples hungStall;
    BenchSamples plainStall;
    const auto longestStall = [&](bool hang) -> double {
        serveOnly(&stallAccount);
        removeMessagesOf(stallAccount.id);
        host.addMessagesTo(stallAccount.id, stallAccount.outbox, 3, true);
        for (int i = 0; hang && i < 3; ++i)
            ok = host.daemon().scriptReply(QStringLiteral("sendMail"), ScriptedReply::noReply()) && ok;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        QMailTransmitAction transmit;
        sinceTick.start();
        ticker.start(1);
        transmit.transmitMessages(stallAccount.id);
        waitUntilEnded(transmit, 3 * stallAccount.callTimeout + 10000);
        longest = std::max(longest, sinceTick.nsecsElapsed());
        ticker.stop();
        // A send that the daemon never answered leaves nothing at the daemon to wait for.
        host.daemon().reset();
        host.daemon().setAutoCompletion(true, 0);
        return double(longest) / 1e6;
    };
    for (int block = 0; block < 3; ++block) {
        BenchReport::runInTurn(block, [&] { hungStall.add(longestStall(true)); },
                               [&] { plainStall.add(longestStall(false)); });
    }
    serveOnly(nullptr);
    const QString name = QStringLiteral("longest stall of the event loop while another account's 3 sends hang (3 runs)");
    const QString target = QStringLiteral("< 50 ms");
    if (!ok) {
        BenchReport::missing(name, QStringLiteral("a step failed"), target);
        return 0;
    }
    BenchReport::row(name, BenchReport::blockMedians(hungStall, 1, QStringLiteral("ms"), 1),
                     BenchReport::blockMedians(plainStall, 1, QStringLiteral("ms"), 1),
                     BenchReport::number(hungStall.median() / plainStall.median(), 1), target,
                     hungStall.highest() < 50);
    return 0;
}
