// zelbench-search: the search-key translation (the folders and the criteria, in the one walk a
// search makes) of keys with 10 to 100,000 arguments, per argument, flat (one node holding every
// argument) and nested (a balanced tree of And and Or nodes); and of keys that name 10 to
// 100,000 distinct folders, per folder, flat and nested. Its counterpart is the cost per
// argument of the smallest key: the translation should scale linearly.

#include "benchhost.h"
#include "benchreport.h"

#include <searchcriteria.h>

#include <qmailaccount.h>
#include <qmailfolder.h>
#include <qmailmessagekey.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QMap>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// ZELBENCH_SEARCH_SIZES=<n,n,...> takes other sizes (the smallest is the counterpart), for a
// profile.
QList<int> keySizes()
{
    return BenchReport::sizes("ZELBENCH_SEARCH_SIZES", {10, 100, 1000, 10000, 100000});
}

const QList<int> sizes = keySizes();

struct Store
{
    QMailAccountId account;
    QMailFolderIdList folders;
};

Store populate()
{
    Store store;
    QMailAccount account;
    account.setName(QStringLiteral("bench"));
    QMailStore::instance()->addAccount(&account, nullptr);
    store.account = account.id();
    // A small tree: four top folders with four children each.
    for (int top = 0; top < 4; ++top) {
        QMailFolder folder(QStringLiteral("top%1").arg(top), QMailFolderId(), store.account);
        QMailStore::instance()->addFolder(&folder);
        store.folders.append(folder.id());
        for (int child = 0; child < 4; ++child) {
            QMailFolder sub(QStringLiteral("top%1/%2").arg(top).arg(child), folder.id(), store.account);
            QMailStore::instance()->addFolder(&sub);
            store.folders.append(sub.id());
        }
    }
    return store;
}

// Every kind of argument that the translation reads, in turn: four texts, three time bounds and
// three folder selections (one of them an exclusion). Ten kinds, so that every size of the table
// (10, 100, ...) holds each kind equally often: with a cycle that does not divide the sizes, the
// smallest key has a mix of its own (fewer store queries per argument, say) and the comparison
// measures the mix instead of the scaling.
QMailMessageKey leaf(int i, const Store &store)
{
    typedef QMailMessageKey Key;
    const QString text = QStringLiteral("text %1").arg(i);
    const QDateTime when = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
    switch (i % 10) {
    case 0:
        return Key::subject(text, QMailDataComparator::Includes);
    case 1:
        return Key::sender(text, QMailDataComparator::Includes);
    case 2:
        return Key::recipients(text, QMailDataComparator::Includes);
    case 3:
        return Key::preview(text, QMailDataComparator::Includes);
    case 4:
        return Key::receptionTimeStamp(when, QMailDataComparator::GreaterThanEqual);
    case 5:
        return Key::receptionTimeStamp(when, QMailDataComparator::LessThan);
    case 6:
        return Key::receptionTimeStamp(when, QMailDataComparator::Equal);
    case 7:
        return Key::parentFolderId(store.folders.at(i % store.folders.size()));
    case 8:
        return Key::ancestorFolderIds(store.folders.at((i / 10) % store.folders.size()));
    default:
        return Key::parentFolderId(store.folders.at((i / 10) % store.folders.size()), QMailDataComparator::NotEqual);
    }
}

// Halves are built and joined, so building costs n log n rather than the n squared of adding
// one argument at a time to an ever longer node.
QMailMessageKey flat(int first, int count, const Store &store)
{
    if (count == 1)
        return leaf(first, store);
    const int half = count / 2;
    return flat(first, half, store) & flat(first + half, count - half, store);
}

QMailMessageKey nested(int first, int count, int level, const Store &store)
{
    if (count == 1)
        return leaf(first, store);
    const int half = count / 2;
    const QMailMessageKey a = nested(first, half, level + 1, store);
    const QMailMessageKey b = nested(first + half, count - half, level + 1, store);
    return level % 2 == 0 ? (a & b) : (a | b);
}

// Keys that name many distinct folders: what a client builds to search a list of folders. The
// ids come in a scrambled order (7919 is a prime that divides none of the sizes), as a
// client's list is in no particular order, so that a gathering that keeps its folders sorted
// by inserting into an array shows the cost of inserting in the middle.
QMailMessageKey folderLeaf(int i, int count)
{
    return QMailMessageKey::parentFolderId(QMailFolderId(quint64((qint64(i) * 7919) % count) + 1));
}

// One Or node holding every folder.
QMailMessageKey flatFolders(int first, int count, int total)
{
    if (count == 1)
        return folderLeaf(first, total);
    const int half = count / 2;
    return flatFolders(first, half, total) | flatFolders(first + half, count - half, total);
}

// A balanced tree of Or nodes, each of whose halves is an And of its folders with a subject,
// so that the folders of every level are united rather than intersected away.
QMailMessageKey nestedFolders(int first, int count, int total)
{
    if (count == 1)
        return folderLeaf(first, total);
    const int half = count / 2;
    const QMailMessageKey subject =
        QMailMessageKey::subject(QStringLiteral("text %1").arg(first), QMailDataComparator::Includes);
    return (nestedFolders(first, half, total) & subject) | (nestedFolders(first + half, count - half, total) & subject);
}

// Nanoseconds per argument of one sample, a sample running `once` (which returns something to
// keep its work from being optimised away) over at least ~200,000 arguments.
template<typename Work>
double perArgument(int arguments, Work once)
{
    const int repeats = std::max(1, 200000 / arguments);
    quint64 sink = 0;
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeats; ++r)
        sink += once();
    const double nanoseconds = double(timer.nsecsElapsed()) / repeats / arguments;
    if (sink == quint64(-1))
        qWarning("unreachable");
    return nanoseconds;
}

double sample(const QMailMessageKey &key, int arguments)
{
    return perArgument(arguments, [&key] {
        const SearchKeyTranslation translation = translateSearchKey(key);
        return quint64(translation.includedFolders.size() + translation.criteria.textPriority);
    });
}

quint64 readArguments(const QMailMessageKey &key)
{
    quint64 sum = key.isNegated() + int(key.combiner());
    for (const QMailMessageKey::ArgumentType &argument : key.arguments())
        sum += argument.valueList.isEmpty() ? 0 : qvariant_cast<QMailFolderId>(argument.valueList.first()).toULongLong();
    return sum;
}

// What any translation of the key has to pay: a walk that reads every node and every argument's
// first value, and does nothing with them. Its cost per folder shows how much of the growth
// across the sizes is the memory of the client's key rather than the translation's own work.
double bareSample(const QMailMessageKey &key, int arguments)
{
    return perArgument(arguments, [&key] {
        quint64 sum = readArguments(key);
        std::vector<std::pair<const QMailMessageKey *, int>> path{{&key, 0}};
        while (!path.empty()) {
            auto &top = path.back();
            const QList<QMailMessageKey> &subKeys = top.first->subKeys();
            if (top.second == subKeys.size()) {
                path.pop_back();
                continue;
            }
            const QMailMessageKey &child = subKeys.at(top.second++);
            sum += readArguments(child);
            path.emplace_back(&child, 0);
        }
        return sum;
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchTraceOff();
    const Store store = populate();
    const int blocks = BenchReport::blocks() * 2;
    const int samplesPerBlock = 3;

    // The folder shapes count per folder they name (the nested one holds a subject per Or
    // node besides, about as many).
    QStringList shapes{QStringLiteral("flat"), QStringLiteral("nested"), QStringLiteral("distinct folders, flat"),
                       QStringLiteral("distinct folders, nested")};
    // ZELBENCH_ONLY=<text> takes only the shapes whose name contains it, for a profile.
    const QString only = qEnvironmentVariable("ZELBENCH_ONLY");
    if (!only.isEmpty()) {
        shapes.erase(std::remove_if(shapes.begin(), shapes.end(), [&only](const QString &shape) { return !shape.contains(only); }),
                     shapes.end());
    }
    QMap<QString, QMap<int, QMailMessageKey>> keys;
    for (int n : sizes) {
        for (const QString &shape : qAsConst(shapes)) {
            if (shape == QLatin1String("flat"))
                keys[shape][n] = flat(0, n, store);
            else if (shape == QLatin1String("nested"))
                keys[shape][n] = nested(0, n, 0, store);
            else if (shape == QLatin1String("distinct folders, flat"))
                keys[shape][n] = flatFolders(0, n, n);
            else
                keys[shape][n] = nestedFolders(0, n, n);
        }
    }

    QMap<QString, QMap<int, BenchSamples>> samples;
    QMap<QString, QMap<int, BenchSamples>> bare;
    // A translation that takes seconds (a gathering that grows faster than its folders) gets no
    // more samples than it has: one shows how far it is off, and more would hold up the run.
    QMap<QString, QMap<int, bool>> slow;
    const auto take = [&](const QString &shape, int n) {
        if (slow[shape][n])
            return;
        QElapsedTimer timer;
        timer.start();
        samples[shape][n].add(sample(keys[shape][n], n));
        slow[shape][n] = timer.elapsed() > 1000;
        if (shape.startsWith(QLatin1String("distinct folders")))
            bare[shape][n].add(bareSample(keys[shape][n], n));
    };
    for (const QString &shape : shapes)
        for (int n : sizes)
            take(shape, n); // warm-up
    for (const QString &shape : shapes)
        for (int n : sizes)
            if (!slow[shape][n]) {
                samples[shape][n] = BenchSamples();
                if (bare.contains(shape))
                    bare[shape][n] = BenchSamples();
            }
    for (int block = 0; block < blocks; ++block) {
        // Sizes in turn, alternating the direction, so no size always runs on a warmer machine.
        QList<int> order = sizes;
        if (block % 2 == 1)
            std::reverse(order.begin(), order.end());
        for (int n : order) {
            for (const QString &shape : shapes) {
                for (int i = 0; i < samplesPerBlock; ++i)
                    take(shape, n);
            }
        }
    }

    for (const QString &shape : shapes) {
        const BenchSamples &reference = samples[shape][sizes.first()];
        double lowest = reference.median();
        double highest = reference.median();
        for (int n : sizes) {
            const double ratio = samples[shape][n].median() / reference.median();
            lowest = std::min(lowest, samples[shape][n].median());
            highest = std::max(highest, samples[shape][n].median());
            const QString what = shape.startsWith(QLatin1String("distinct folders")) ? QStringLiteral("folder")
                                                                                      : QStringLiteral("argument");
            BenchReport::info(QStringLiteral("search-key translation, %1, per %2, %3 %2s (vs %4)")
                                  .arg(shape, what, QLocale(QLocale::English).toString(n))
                                  .arg(sizes.first()),
                             BenchReport::medianAndP90(samples[shape][n], 1, QStringLiteral("ns")),
                             BenchReport::medianAndP90(reference, 1, QStringLiteral("ns")),
                             BenchReport::number(ratio, 2));
        }
        if (bare.contains(shape)) {
            double bareLowest = bare[shape][sizes.first()].median();
            double bareHighest = bareLowest;
            for (int n : sizes) {
                bareLowest = std::min(bareLowest, bare[shape][n].median());
                bareHighest = std::max(bareHighest, bare[shape][n].median());
                BenchReport::info(QStringLiteral("search-key translation, %1, per folder, %2 folders, against reading the key alone")
                                      .arg(shape, QLocale(QLocale::English).toString(n)),
                                  BenchReport::medianAndP90(samples[shape][n], 1, QStringLiteral("ns")),
                                  BenchReport::medianAndP90(bare[shape][n], 1, QStringLiteral("ns")),
                                  BenchReport::number(samples[shape][n].median() / bare[shape][n].median(), 2));
            }
            BenchReport::info(QStringLiteral("reading the key alone, %1, per-folder cost, highest / lowest of %2 to %3")
                                  .arg(shape)
                                  .arg(QLocale(QLocale::English).toString(sizes.first()))
                                  .arg(QLocale(QLocale::English).toString(sizes.last())),
                              BenchReport::number(bareHighest / bareLowest, 2), QStringLiteral("-"),
                              BenchReport::number(bareHighest / bareLowest, 2));
        }
        const double spread = highest / lowest;
        BenchReport::row(QStringLiteral("search-key translation, %1, per-%2 cost, highest / lowest of %3 to %4")
                             .arg(shape)
                             .arg(shape.startsWith(QLatin1String("distinct folders")) ? QStringLiteral("folder")
                                                                                    : QStringLiteral("argument"))
                             .arg(QLocale(QLocale::English).toString(sizes.first()))
                             .arg(QLocale(QLocale::English).toString(sizes.last())),
                         BenchReport::number(spread, 2), QStringLiteral("-"), BenchReport::number(spread, 2),
                         QStringLiteral("<= 1.5"), spread <= 1.5);
    }
    return 0;
}
