// zelbench-actions: the cost of one QMF action that makes one daemon request, against the raw
// cost of that request's D-Bus traffic (the call and its requestCompleted) made directly; and
// the time from the daemon's completion to the action's end, against the time to the raw
// subscription's slot.

#include "benchhost.h"
#include "benchreport.h"
#include "rawclient.h"

#include <qmailmessage.h>
#include <qmailserviceaction.h>

#include <scriptedreply.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

struct Figure
{
    QString name;
    // Each runs one iteration and says whether it succeeded.
    std::function<bool()> plugin;
    std::function<bool()> raw;
};

double timeOnce(const std::function<bool()> &run, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = run() && *ok;
    return double(timer.nsecsElapsed()) / 1000.0;
}

// What the daemon heard from one iteration of a side, to check that both sides make the same
// traffic (the identifiers the daemon hands out are not in the log).
QStringList trafficOf(BenchHost &host, const std::function<bool()> &run)
{
    host.daemon().clearCalls();
    run();
    return host.daemon().calls();
}

// A figure of the per-action kind is the median of the block medians of each side, every
// block some tens of iterations of one side, the sides alternating which goes first.
struct BlockFigure
{
    BenchSamples plugin;
    BenchSamples raw;
    double ratio() const { return plugin.median() / raw.median(); }
};

void report(const QString &name, const BlockFigure &figure, const QString &failure)
{
    const QString target = QStringLiteral("<= 1.15 x raw");
    if (!failure.isEmpty()) {
        BenchReport::missing(name, failure, target);
        return;
    }
    BenchReport::row(name, BenchReport::blockMedians(figure.plugin, 1, QStringLiteral("us")),
                     BenchReport::blockMedians(figure.raw, 1, QStringLiteral("us")),
                     BenchReport::number(figure.ratio(), 2), target, figure.ratio() <= 1.15);
}

void measure(BenchHost &host, const Figure &figure, int blocks, int perBlock)
{
    const QStringList pluginTraffic = trafficOf(host, figure.plugin);
    const QStringList rawTraffic = trafficOf(host, figure.raw);
    if (pluginTraffic != rawTraffic) {
        std::fprintf(stderr, "bench: %s: the plugin's traffic [%s] is not the raw traffic [%s]\n",
                     qPrintable(figure.name), qPrintable(pluginTraffic.join(QStringLiteral(", "))),
                     qPrintable(rawTraffic.join(QStringLiteral(", "))));
    }

    BlockFigure result;
    bool ok = true;
    const auto runSide = [&](const std::function<bool()> &run, BenchSamples *medians) {
        BenchSamples samples;
        for (int i = 0; i < perBlock; ++i)
            samples.add(timeOnce(run, &ok));
        medians->add(samples.median());
    };
    for (int block = 0; block < blocks; ++block) {
        host.daemon().clearCalls();
        BenchReport::runInTurn(block, [&] { runSide(figure.plugin, &result.plugin); },
                               [&] { runSide(figure.raw, &result.raw); });
    }
    host.daemon().clearCalls();

    const QString name = QStringLiteral("%1, median of %2 block medians x %3").arg(figure.name).arg(blocks).arg(perBlock);
    report(name, result,
           !ok ? QStringLiteral("an iteration failed")
               : pluginTraffic != rawTraffic ? QStringLiteral("traffic differs") : QString());
}

// The time from the daemon's requestCompleted to the end of what waits for it: the client's
// action on the plugin's side, the slot of the raw subscription on the other. The daemon holds
// each request (a scripted identifier that it does not complete by itself); the timed part is
// the control message that makes it emit the completion, sent without waiting for its answer,
// and what follows on this side. The control message costs both sides the same.
//
// Neither side's timer may start with its call's answer still undelivered: the raw call waits
// for its answer, but the plugin's answer only comes through the event loop. The daemon answers
// the call before it answers the question whether it has heard the call, and QtDBus posts
// answers in the order they come, so once that question is answered the plugin's answer is
// posted; delivering what is posted (on both sides alike, a few passes for what that posts in
// turn) takes it before the timer starts.
void settlePosted()
{
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::sendPostedEvents();
}

void measureCompletion(BenchHost &host, RawClient &raw, int blocks, int perBlock)
{
    const qulonglong account = host.account().toULongLong();
    QMailRetrievalAction retrieval;
    int nextRequest = 100000;
    bool ok = true;
    const auto complete = [&host](int request) { host.completeWithoutWaiting(request, 200); };
    const auto pluginOnce = [&]() -> double {
        const int request = nextRequest++;
        ok = host.daemon().scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(request).noCompletion())
             && host.daemon().clearCalls() && ok;
        retrieval.retrieveFolderList(host.account(), QMailFolderId(), true);
        ok = benchWaitFor([&] { return !host.daemon().calls().isEmpty(); }) && ok;
        settlePosted();
        QElapsedTimer timer;
        ok = host.runAction(retrieval, [&] {
                 timer.start();
                 complete(request);
             }) && ok;
        return double(timer.nsecsElapsed()) / 1000.0;
    };
    const auto rawOnce = [&]() -> double {
        const int request = nextRequest++;
        ok = host.daemon().scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(request).noCompletion()) && ok;
        raw.resetCompletions();
        ok = raw.call(QStringLiteral("folderSync"), {account}) == request && ok;
        settlePosted();
        QElapsedTimer timer;
        timer.start();
        complete(request);
        ok = raw.waitForCompletions(1) && ok;
        return double(timer.nsecsElapsed()) / 1000.0;
    };
    for (int i = 0; i < 10; ++i) {
        pluginOnce();
        rawOnce();
    }

    BlockFigure result;
    const auto runSide = [&](const std::function<double()> &once, BenchSamples *medians) {
        BenchSamples samples;
        for (int i = 0; i < perBlock; ++i)
            samples.add(once());
        medians->add(samples.median());
    };
    for (int block = 0; block < blocks; ++block) {
        BenchReport::runInTurn(block, [&] { runSide(pluginOnce, &result.plugin); },
                               [&] { runSide(rawOnce, &result.raw); });
    }
    host.daemon().clearCalls();
    report(QStringLiteral("from the daemon's completion to the action's end (folder list), median of %1 block medians x %2")
               .arg(blocks)
               .arg(perBlock),
           result, ok ? QString() : QStringLiteral("a step failed"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.start())
        return 1;
    RawClient raw;

    // Subscribed for the whole run: the plugin's proxy is subscribed to the daemon's completions
    // during both kinds of block, so the raw side is too, and either side's completions reach
    // both subscriptions whichever side is measured.
    if (!raw.listen()) {
        std::fprintf(stderr, "bench: the raw side cannot subscribe to the daemon's completions\n");
        return 1;
    }

    const int blocks = BenchReport::actionBlocks();
    // Many short blocks rather than a few long ones: the sides alternate every few
    // milliseconds, so a change in the machine's load lands on both sides alike instead of on
    // whichever side a long block happened to be.
    const int perBlock = BenchReport::setting("ZELBENCH_ACTIONS", 100);
    const qulonglong account = host.account().toULongLong();
    const QString inboxText = QString::number(host.inbox().toULongLong());
    const QMailMessageIdList flagged = host.addMessages(1, false);

    const auto rawRequest = [&raw](const QString &method, const QVariantList &arguments) {
        raw.resetCompletions();
        return raw.call(method, arguments) != -1 && raw.waitForCompletions(1);
    };

    QMailRetrievalAction retrieval;
    QMailStorageAction storage;
    QList<Figure> figures{
        {QStringLiteral("one folder-list action"),
         [&] { return host.runAction(retrieval, [&] { retrieval.retrieveFolderList(host.account(), QMailFolderId(), true); }); },
         [&] { return rawRequest(QStringLiteral("folderSync"), {account}); }},
        {QStringLiteral("one message-list action"),
         [&] { return host.runAction(retrieval, [&] { retrieval.retrieveMessageList(host.account(), host.inbox(), 0); }); },
         [&] {
             return rawRequest(QStringLiteral("syncSpecificFolders"), {account, QStringList{inboxText}, 0, 0});
         }},
    };

    // The flag change that reaches the plugin (plain flagMessages is handled by the message
    // server alone); taken when the message server offers it.
    // The method is looked up once: a client calls it directly, so a lookup by name in every
    // iteration would charge the plugin's side for the benchmark's own indirection.
    const char *onlineFlag = "onlineFlagMessagesAndMoveToStandardFolder(QMailMessageIdList,quint64,quint64)";
    const QMetaMethod flagMethod = storage.metaObject()->method(storage.metaObject()->indexOfMethod(onlineFlag));
    const bool canFlag = flagMethod.isValid();
    if (canFlag) {
        figures.append({QStringLiteral("one flag action (read, push on)"),
                        [&] {
                            return host.runAction(storage, [&] {
                                flagMethod.invoke(&storage, Qt::DirectConnection, Q_ARG(QMailMessageIdList, flagged),
                                                  Q_ARG(quint64, QMailMessage::Read), Q_ARG(quint64, 0));
                            });
                        },
                        // The plugin's changed-folders synchronisation: option 5, local changes.
                        [&] {
                            return rawRequest(QStringLiteral("syncSpecificFolders"),
                                              {account, QStringList{inboxText}, 0, 5});
                        }});
    }

    // ZELBENCH_ONLY=<text> takes only the figures whose name contains it, for a profile.
    const QString only = qEnvironmentVariable("ZELBENCH_ONLY");
    for (const Figure &figure : qAsConst(figures)) {
        if (!figure.name.contains(only))
            continue;
        // Warm both sides up, outside the measurement.
        for (int i = 0; i < 20; ++i)
            figure.plugin();
        for (int i = 0; i < 20; ++i)
            figure.raw();
        measure(host, figure, blocks, perBlock);
    }
    if (QStringLiteral("from the daemon's completion").contains(only))
        measureCompletion(host, raw, blocks, std::max(10, perBlock / 5));
    if (!canFlag && QStringLiteral("one flag action").contains(only)) {
        BenchReport::missing(QStringLiteral("one flag action"),
                             QStringLiteral("not taken: the message server has no call that brings a flag change to the plugin"),
                             QStringLiteral("<= 1.15 x raw"));
    }
    return 0;
}
