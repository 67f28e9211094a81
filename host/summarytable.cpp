/*
 * Turns the results of a run into a plain-text report: a heading, an aligned table and closing
 * verdict lines. Rendering goes in two passes, because a column's width is known only once each
 * cell's text exists: the cells are built first, then measured, padded and joined. The verdict
 * combines its own count of mismatches with the result that firstMismatch finds. Nothing is kept
 * between calls.
 */
#include "stepresult.h"

#include "plainwords.h"

#include <QStringList>

namespace {

QString outcomeText(const StepResult &result)
{
    switch (result.state) {
    case StepResult::Skipped:
        return QStringLiteral("skipped");
    case StepResult::NotRun:
        return QStringLiteral("not run");
    case StepResult::Ran:
        break;
    }
    return PlainWords::outcome(result.activity);
}

// A step that did not run shows its note alone, even if empty. One that ran without an error shows
// its note or "-". With an error code the cell holds the number, its words and, after a colon, any
// codeText; the note is then left out.
QString errorText(const StepResult &result)
{
    if (result.state != StepResult::Ran)
        return result.note;
    if (result.code == QMailServiceAction::Status::ErrNoError)
        return result.note.isEmpty() ? QStringLiteral("-") : result.note;
    QString text = QStringLiteral("%1 %2").arg(result.code).arg(PlainWords::errorCode(result.code));
    if (!result.codeText.isEmpty())
        text += QStringLiteral(": ") + result.codeText;
    return text;
}

QString padded(const QString &text, int width)
{
    return text.leftJustified(width, QLatin1Char(' '));
}

} // namespace

namespace SummaryTable {

QString render(const QList<StepResult> &results, bool interrupted)
{
    const QStringList headers{QStringLiteral("#"),     QStringLiteral("action"), QStringLiteral("outcome"),
                              QStringLiteral("error"), QStringLiteral("time"),   QStringLiteral("daemon calls"),
                              QStringLiteral("as expected")};
    QList<QStringList> rows;
    for (int i = 0; i < results.size(); ++i) {
        const StepResult &result = results.at(i);
        // The cells must keep the order and number of the headers, since widths are matched by
        // position. 1234 ms becomes "1.234 s"; 0 daemon calls prints "0", and only a negative
        // count prints "n/a".
        rows.append({QString::number(i + 1), result.title, outcomeText(result), errorText(result),
                     result.state == StepResult::Ran ? QStringLiteral("%1 s").arg(result.elapsedMs / 1000.0, 0, 'f', 3)
                                                     : QStringLiteral("-"),
                     result.daemonCalls < 0 ? QStringLiteral("n/a") : QString::number(result.daemonCalls),
                     result.asExpected ? QStringLiteral("yes") : QStringLiteral("NO, expected ") + result.expected});
    }
    // Starting from the headers gives each column a width even when there are no rows.
    QList<int> widths;
    for (const QString &header : headers)
        widths.append(header.size());
    for (const QStringList &row : qAsConst(rows)) {
        for (int column = 0; column < row.size(); ++column)
            widths[column] = qMax(widths.at(column), row.at(column).size());
    }

    QStringList lines;
    lines.append(QStringLiteral("Summary"));
    // The last cell stays unpadded, so lines carry no trailing blanks.
    const auto line = [&widths](const QStringList &cells) {
        QStringList parts;
        for (int column = 0; column < cells.size(); ++column)
            parts.append(column + 1 == cells.size() ? cells.at(column) : padded(cells.at(column), widths.at(column)));
        return QStringLiteral("  ") + parts.join(QStringLiteral("  "));
    };
    lines.append(line(headers));
    for (const QStringList &row : qAsConst(rows))
        lines.append(line(row));

    const StepResult *mismatch = firstMismatch(results);
    int failed = 0;
    int index = 0;
    // Walking backwards leaves index at the earliest mismatch, the one firstMismatch returns: with
    // steps 2 and 4 of 5 off, failed is 2 and index ends at 2.
    for (int i = results.size() - 1; i >= 0; --i) {
        if (!results.at(i).asExpected) {
            ++failed;
            index = i + 1;
        }
    }
    if (interrupted)
        lines.append(QStringLiteral("Interrupted after %1 step(s).").arg(results.size()));
    if (mismatch) {
        lines.append(QStringLiteral("%1 of %2 step(s) did not end as expected; the first: #%3 \"%4\"%5: %6")
                         .arg(failed)
                         .arg(results.size())
                         .arg(index)
                         .arg(mismatch->title)
                         .arg(mismatch->line > 0 ? QStringLiteral(" (line %1)").arg(mismatch->line) : QString())
                         .arg(mismatch->mismatch));
    } else if (!interrupted) {
        lines.append(QStringLiteral("Every action ended as expected."));
    }
    return lines.join(QLatin1Char('\n'));
}

// The pointer leads into the caller's list, so it holds only while that list lives unchanged.
const StepResult *firstMismatch(const QList<StepResult> &results)
{
    for (const StepResult &result : results) {
        if (!result.asExpected)
            return &result;
    }
    return nullptr;
}

} // namespace SummaryTable
