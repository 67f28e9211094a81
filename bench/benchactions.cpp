// zelbench-actions: the cost of one QMF action that makes one daemon request, against the raw
// cost of that request's D-Bus traffic (the call and its requestCompleted) made directly.

#include "benchhost.h"
#include "benchreport.h"
#include "rawclient.h"

#include <qmailmessage.h>
#include <qmailserviceaction.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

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

void measure(BenchHost &host, RawClient &raw, const Figure &figure, int blocks, int perBlock)
{
    const QStringList pluginTraffic = trafficOf(host, figure.plugin);
    raw.listen();
    const QStringList rawTraffic = trafficOf(host, figure.raw);
    raw.stopListening();
    if (pluginTraffic != rawTraffic) {
        std::fprintf(stderr, "bench: %s: the plugin's traffic [%s] is not the raw traffic [%s]\n",
                     qPrintable(figure.name), qPrintable(pluginTraffic.join(QStringLiteral(", "))),
                     qPrintable(rawTraffic.join(QStringLiteral(", "))));
    }

    BenchSamples pluginSamples;
    BenchSamples rawSamples;
    bool ok = true;
    const auto runPlugin = [&] {
        for (int i = 0; i < perBlock; ++i)
            pluginSamples.add(timeOnce(figure.plugin, &ok));
    };
    const auto runRaw = [&] {
        raw.listen();
        for (int i = 0; i < perBlock; ++i)
            rawSamples.add(timeOnce(figure.raw, &ok));
        raw.stopListening();
    };
    for (int block = 0; block < blocks; ++block) {
        host.daemon().clearCalls();
        BenchReport::runInTurn(block, runPlugin, runRaw);
    }
    host.daemon().clearCalls();

    const QString name = QStringLiteral("%1, median of %2 x %3").arg(figure.name).arg(blocks).arg(perBlock);
    const QString target = QStringLiteral("<= 1.15 x raw");
    if (!ok || pluginTraffic != rawTraffic) {
        BenchReport::missing(name, ok ? QStringLiteral("traffic differs") : QStringLiteral("an iteration failed"),
                             target);
        return;
    }
    const double ratio = pluginSamples.median() / rawSamples.median();
    BenchReport::row(name, BenchReport::medianAndP90(pluginSamples, 1, QStringLiteral("us")),
                     BenchReport::medianAndP90(rawSamples, 1, QStringLiteral("us")), BenchReport::number(ratio, 2),
                     target, ratio <= 1.15);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.start())
        return 1;
    RawClient raw;

    const int blocks = BenchReport::blocks();
    const int perBlock = BenchReport::setting("ZELBENCH_ACTIONS", 1000);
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
    const char *onlineFlag = "onlineFlagMessagesAndMoveToStandardFolder(QMailMessageIdList,quint64,quint64)";
    const bool canFlag = storage.metaObject()->indexOfMethod(onlineFlag) >= 0;
    if (canFlag) {
        figures.append({QStringLiteral("one flag action (read, push on)"),
                        [&] {
                            return host.runAction(storage, [&] {
                                QMetaObject::invokeMethod(&storage, "onlineFlagMessagesAndMoveToStandardFolder",
                                                          Q_ARG(QMailMessageIdList, flagged),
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
        raw.listen();
        for (int i = 0; i < 20; ++i)
            figure.raw();
        raw.stopListening();
        measure(host, raw, figure, blocks, perBlock);
    }
    if (!canFlag && QStringLiteral("one flag action").contains(only)) {
        BenchReport::missing(QStringLiteral("one flag action"),
                             QStringLiteral("not taken: the message server has no call that brings a flag change to the plugin"),
                             QStringLiteral("<= 1.15 x raw"));
    }
    return 0;
}
