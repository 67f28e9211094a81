// zelbench-bulk: retrieveMessages and transmitMessages of N messages, per message, against the
// raw cost of the same daemon traffic (one call per message, up to 256 out before an answer is read,
// and its requestCompleted),
// and how the per-message cost scales from 100 to 50,000 messages; and a read flag set on 1,000
// and 10,000 messages at once, whose cost must grow no faster than the number of messages.

#include "benchhost.h"
#include "benchreport.h"
#include "rawclient.h"

#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// ZELBENCH_BULK_SIZES=<n,n,...> takes other sizes, for a profile; the growth rows compare the
// largest with 100 (or the smallest, when 100 is not among them).
QList<int> bulkSizes()
{
    return BenchReport::sizes("ZELBENCH_BULK_SIZES", {10, 100, 1000, 5000, 20000, 50000});
}

QString thousands(int n)
{
    return QLocale(QLocale::English).toString(n);
}

struct Side
{
    // Untimed preparation of one run of n messages; returns their ids.
    std::function<QMailMessageIdList(int n)> prepare;
    // The timed run; false when it failed.
    std::function<bool(const QMailMessageIdList &ids)> run;
};

struct Kind
{
    QString name;
    Side plugin;
    Side raw;
    QList<int> sizes;
    // The size the growth row compares the largest with.
    int growthBase;
    // Whether each size's per-message cost has a target against raw; a flag on many messages
    // makes one daemon call for all of them, so only its growth has one.
    bool perMessageTarget;
};

// Per-message cost in microseconds of one run.
double timeRun(const Side &side, int n, bool *ok)
{
    const QMailMessageIdList ids = side.prepare(n);
    QElapsedTimer timer;
    timer.start();
    const bool succeeded = side.run(ids);
    const double perMessage = double(timer.nsecsElapsed()) / 1000.0 / n;
    *ok = *ok && succeeded;
    return perMessage;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    BenchHost host;
    if (!host.start())
        return 1;
    RawClient raw;
    QMailMessageService *service = host.service();

    // Subscribed for the whole run, as the plugin's proxy is (see zelbench-actions).
    if (!raw.listen()) {
        std::fprintf(stderr, "bench: the raw side cannot subscribe to the daemon's completions\n");
        return 1;
    }
    const QList<int> sizes = bulkSizes();
    const int growthBase = sizes.contains(100) ? 100 : sizes.first();
    const int blocks = BenchReport::blocks();
    const int messagesPerBlock = BenchReport::setting("ZELBENCH_BULK_MESSAGES", 2000);
    const qulonglong account = host.account().toULongLong();

    // Every action of the service ends with its actionCompleted; a transmission is over when the
    // follow-up that the message server may queue after it (flagging the sent messages on the
    // source) has ended too.
    int serviceCompletions = 0;
    QObject::connect(service, qOverload<bool>(&QMailMessageService::actionCompleted), &app,
                     [&](bool) { ++serviceCompletions; });

    QMailRetrievalAction retrieval;
    QMailTransmitAction transmit;
    int completionsPerTransmission = 1;

    const auto inboxMessages = [&](int n) {
        host.removeMessages();
        return host.addMessages(n, false);
    };
    const auto outboxMessages = [&](int n) {
        host.removeMessages();
        return host.addMessages(n, true);
    };
    // The plugin makes its calls without waiting for each answer, up to its limit of calls out,
    // and so does the raw side.
    const auto rawCalls = [&raw, account](const QString &method, const QMailMessageIdList &ids) {
        raw.resetCompletions();
        QList<QVariantList> arguments;
        arguments.reserve(ids.size());
        for (const QMailMessageId &id : ids)
            arguments.append({account, id.toULongLong()});
        const bool ok = raw.callAll(method, arguments);
        return raw.waitForCompletions(ids.size()) && ok;
    };
    const auto transmitRun = [&](const QMailMessageIdList &ids) {
        Q_UNUSED(ids);
        serviceCompletions = 0;
        const bool ok = host.runAction(transmit, [&] { transmit.transmitMessages(host.account()); });
        return benchWaitFor([&] { return serviceCompletions >= completionsPerTransmission; }) && ok;
    };

    // A flag on many messages spread over many folders: ten messages to a folder, so that the
    // list of folders to synchronise grows with the messages, as a collecting of folders that
    // scanned its list per message would show. The raw side makes the plugin's one call: the
    // folders in the order of their first message, local changes (option 5).
    const QList<int> flagSizes{1000, 10000};
    const QMailFolderIdList flagFolders = host.addFolders(flagSizes.last() / 10);
    const auto flagMessages = [&](int n) {
        host.removeMessages();
        return host.addMessagesTo(n, flagFolders.mid(0, std::max(1, n / 10)));
    };
    QMailStorageAction storage;
    const char *onlineFlag = "onlineFlagMessagesAndMoveToStandardFolder(QMailMessageIdList,quint64,quint64)";
    const bool canFlag = storage.metaObject()->indexOfMethod(onlineFlag) >= 0;
    const auto flagRun = [&](const QMailMessageIdList &ids) {
        return host.runAction(storage, [&] {
            QMetaObject::invokeMethod(&storage, "onlineFlagMessagesAndMoveToStandardFolder",
                                      Q_ARG(QMailMessageIdList, ids), Q_ARG(quint64, QMailMessage::Read),
                                      Q_ARG(quint64, 0));
        });
    };
    const auto rawFlagRun = [&](const QMailMessageIdList &ids) {
        QStringList folders;
        for (const QMailFolderId &folder : flagFolders.mid(0, std::max(1, int(ids.size()) / 10)))
            folders.append(QString::number(folder.toULongLong()));
        raw.resetCompletions();
        return raw.call(QStringLiteral("syncSpecificFolders"), {account, folders, 0, 5}) != -1
               && raw.waitForCompletions(1);
    };

    QList<Kind> kinds{
        {QStringLiteral("retrieveMessages"),
         {inboxMessages,
          [&](const QMailMessageIdList &ids) {
              return host.runAction(retrieval, [&] { retrieval.retrieveMessages(ids, QMailRetrievalAction::MetaData); });
          }},
         {inboxMessages, [&](const QMailMessageIdList &ids) { return rawCalls(QStringLiteral("downloadMessage"), ids); }},
         sizes, growthBase, true},
        {QStringLiteral("transmitMessages"),
         {outboxMessages, transmitRun},
         {outboxMessages, [&](const QMailMessageIdList &ids) { return rawCalls(QStringLiteral("sendMail"), ids); }},
         sizes, growthBase, true},
    };
    if (canFlag) {
        kinds.append({QStringLiteral("read flag on N messages at once (push on, 10 to a folder)"),
                      {flagMessages, flagRun},
                      {flagMessages, rawFlagRun},
                      flagSizes, flagSizes.first(), false});
    }

    // Does this message server follow a transmission up on the source? Learnt once, untimed.
    {
        outboxMessages(10);
        serviceCompletions = 0;
        host.runAction(transmit, [&] { transmit.transmitMessages(host.account()); });
        benchWaitFor([] { return false; }, 500);
        completionsPerTransmission = qMax(1, serviceCompletions);
        std::fprintf(stderr, "bench: a transmission ends after %d action(s) of the service\n",
                     completionsPerTransmission);
    }

    // ZELBENCH_ONLY=<text> takes only the kinds whose name contains it, for a profile.
    const QString only = qEnvironmentVariable("ZELBENCH_ONLY");
    for (const Kind &kind : qAsConst(kinds)) {
        if (!kind.name.contains(only))
            continue;
        const QList<int> &sizes = kind.sizes;
        QMap<int, BenchSamples> pluginPerSize;
        QMap<int, BenchSamples> rawPerSize;
        // Per size, so that a size that fails leaves the others' figures standing; which side
        // failed is said too.
        QMap<int, bool> pluginOk;
        QMap<int, bool> rawOk;
        for (int n : sizes) {
            pluginOk[n] = true;
            rawOk[n] = true;
        }
        bool sameTraffic = true;
        for (int n : sizes) {
            // Warm up, and compare what the daemon hears from either side: up to 10,000
            // messages, which shows the shape of the traffic (a call per message or one for all)
            // without doubling the time of the largest runs.
            if (n > 10000)
                continue;
            host.daemon().clearCalls();
            timeRun(kind.plugin, n, &pluginOk[n]);
            const QStringList pluginTraffic = host.daemon().calls();
            host.daemon().clearCalls();
            timeRun(kind.raw, n, &rawOk[n]);
            const QStringList rawTraffic = host.daemon().calls();
            if (pluginTraffic.size() != rawTraffic.size()) {
                sameTraffic = false;
                std::fprintf(stderr, "bench: %s at %d: the plugin made %d daemon calls, the raw side %d\n",
                             qPrintable(kind.name), n, int(pluginTraffic.size()), int(rawTraffic.size()));
            }
        }
        // Every block takes every size, in turn and alternating the direction, so that the
        // comparison of 5,000 with 100 messages compares runs on the same machine rather than
        // runs seconds apart, which a drift of a busy machine can tell apart by a third.
        for (int block = 0; block < blocks; ++block) {
            QList<int> order = sizes;
            if (block % 2 == 1)
                std::reverse(order.begin(), order.end());
            for (int n : order) {
                const int runs = qMax(1, messagesPerBlock / n);
                host.daemon().clearCalls();
                const auto runPlugin = [&] {
                    for (int i = 0; i < runs; ++i)
                        pluginPerSize[n].add(timeRun(kind.plugin, n, &pluginOk[n]));
                };
                const auto runRaw = [&] {
                    for (int i = 0; i < runs; ++i)
                        rawPerSize[n].add(timeRun(kind.raw, n, &rawOk[n]));
                };
                BenchReport::runInTurn(block, runPlugin, runRaw);
            }
        }
        host.daemon().clearCalls();

        const QString target = QStringLiteral("<= 1.3 x raw");
        for (int n : sizes) {
            const QString name = QStringLiteral("%1, per message, N = %2 (%3 x %4 runs)")
                                     .arg(kind.name)
                                     .arg(thousands(n))
                                     .arg(blocks)
                                     .arg(qMax(1, messagesPerBlock / n));
            if (!pluginOk[n] || !rawOk[n] || !sameTraffic) {
                BenchReport::missing(name,
                                     !pluginOk[n]   ? QStringLiteral("a run of the plugin failed")
                                     : !rawOk[n]    ? QStringLiteral("a raw run failed")
                                                    : QStringLiteral("traffic differs"),
                                     target);
                continue;
            }
            const double ratio = pluginPerSize[n].median() / rawPerSize[n].median();
            if (!kind.perMessageTarget) {
                BenchReport::info(name, BenchReport::medianAndP90(pluginPerSize[n], 1, QStringLiteral("us"), 2),
                                  BenchReport::medianAndP90(rawPerSize[n], 1, QStringLiteral("us"), 2),
                                  BenchReport::number(ratio, 2));
                continue;
            }
            BenchReport::row(name, BenchReport::medianAndP90(pluginPerSize[n], 1, QStringLiteral("us")),
                             BenchReport::medianAndP90(rawPerSize[n], 1, QStringLiteral("us")),
                             BenchReport::number(ratio, 2), target, ratio <= 1.3);
        }
        const int base = kind.growthBase;
        const int largest = sizes.last();
        if (pluginOk[base] && pluginOk[largest] && rawOk[base] && rawOk[largest] && sameTraffic && sizes.size() > 1) {
            const double pluginGrowth = pluginPerSize[largest].median() / pluginPerSize[base].median();
            const double rawGrowth = rawPerSize[largest].median() / rawPerSize[base].median();
            BenchReport::row(QStringLiteral("%1, per-message cost at %2 / at %3")
                                 .arg(kind.name, thousands(largest), thousands(base)),
                             BenchReport::number(pluginGrowth, 2), BenchReport::number(rawGrowth, 2),
                             BenchReport::number(pluginGrowth, 2), QStringLiteral("plugin <= 1.2"),
                             pluginGrowth <= 1.2);
        }
    }
    return 0;
}
