/*
 * Turns samples into display text, writes result records to standard output and reads run sizes
 * from the environment. The three record functions end in one writer, so each line has the same
 * shape: the word "row" and six tab-separated fields, with "-" where a field does not apply. The
 * remaining helpers decide how many blocks run and in which order two variants take their turns.
 */
#include "benchreport.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace BenchReport {

QString number(double value, int decimals)
{
    // With one decimal, -0.04 becomes "-0.0" and is then cut to "0.0", while -0.06 stays "-0.1".
    QString text = QString::number(value, 'f', decimals);
    // A difference that rounds to nothing is nothing, whichever its sign.
    if (text.startsWith(QLatin1Char('-')) && text.mid(1) == QString::number(0.0, 'f', decimals))
        text.remove(0, 1);
    return text;
}

QString medianAndP90(const BenchSamples &samples, double scale, const QString &unit, int decimals)
{
    return QStringLiteral("%1 %2 (p90 %3)")
        .arg(number(samples.median() * scale, decimals), unit, number(samples.p90() * scale, decimals));
}

QString medianAndP10(const BenchSamples &samples, double scale, const QString &unit, int decimals)
{
    return QStringLiteral("%1 %2 (p10 %3)")
        .arg(number(samples.median() * scale, decimals), unit, number(samples.percentile(10) * scale, decimals));
}

QString blockMedians(const BenchSamples &medians, double scale, const QString &unit, int decimals)
{
    // Each sample is itself the median of one block: medians of 4, 9 and 5 read as 5 (blocks 4 to
    // 9).
    return QStringLiteral("%1 %2 (blocks %3 to %4)")
        .arg(number(medians.median() * scale, decimals), unit, number(medians.lowest() * scale, decimals),
             number(medians.highest() * scale, decimals));
}

namespace {

void write(const QStringList &fields)
{
    // Nothing is escaped, so a field must not contain a tab or a newline.
    const QByteArray line = (QStringLiteral("row\t") + fields.join(QLatin1Char('\t'))).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushed per row, so finished rows get out even if a later measurement crashes.
    std::fflush(stdout);
}

} // namespace

void row(const QString &figure, const QString &plugin, const QString &raw, const QString &ratio,
         const QString &target, bool met)
{
    write({figure, plugin, raw, ratio, target, met ? QStringLiteral("yes") : QStringLiteral("NO")});
}

void info(const QString &figure, const QString &plugin, const QString &raw, const QString &ratio)
{
    write({figure, plugin, raw, ratio, QStringLiteral("-"), QStringLiteral("-")});
}

void missing(const QString &figure, const QString &reason, const QString &target)
{
    // A figure that could not be measured counts as a missed target; the reason takes the plugin
    // column.
    row(figure, reason, QStringLiteral("-"), QStringLiteral("-"), target, false);
}

int setting(const char *name, int defaultValue)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // Unset, non-numeric, zero and negative values all fall back to the default.
    return ok && value > 0 ? value : defaultValue;
}

QList<int> sizes(const char *name, const QList<int> &defaults)
{
    QList<int> given;
    const QStringList texts = qEnvironmentVariable(name).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &text : texts) {
        if (text.toInt() > 0)
            given.append(text.toInt());
    }
    // "4000,abc,0,500" gives 500, 4000. Duplicates stay, and the defaults are returned in their
    // own order.
    std::sort(given.begin(), given.end());
    return given.isEmpty() ? defaults : given;
}

int blocks()
{
    return setting("ZELBENCH_BLOCKS", 3);
}

int actionBlocks()
{
    // The floor applies after the fallback: a setting of 4 gives 9, a setting of 0 gives 150.
    return std::max(9, setting("ZELBENCH_ACTION_BLOCKS", 150));
}

void runInTurn(int block, const std::function<void()> &first, const std::function<void()> &second)
{
    // Swapping the order on odd blocks keeps a steady drift of the machine from favouring one
    // side.
    if (block % 2 == 0) {
        first();
        second();
    } else {
        second();
        first();
    }
}

} // namespace BenchReport
