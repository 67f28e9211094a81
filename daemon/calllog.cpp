/*
 * Turns call arguments into canonical text and keeps the finished lines in the order they are
 * added. The formatters build on one another: query and options format their fields one by one and
 * pass the list to call, which joins name and arguments the same way for records and whole
 * operations. Formatting touches no state; a line enters the log only through add.
 */
#include "calllog.h"

#include <QDateTime>

namespace {
QString number(int value)
{
    return QString::number(value);
}
}

QString CallLog::text(const QString &value)
{
    // Null and empty differ here: an empty but non-null text falls through and comes out as a pair
    // of quotes.
    if (value.isNull())
        return QStringLiteral("null");
    QString escaped = value;
    // Backslashes go first, because the quote step inserts backslashes of its own that must not be
    // doubled: a"b becomes a\"b.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString CallLog::textList(const QStringList &values)
{
    QStringList quoted;
    quoted.reserve(values.size());
    for (const QString &value : values)
        quoted.append(text(value));
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString CallLog::boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString CallLog::dateTime(const QDateTime &value)
{
    if (!value.isValid())
        return QStringLiteral("invalid");
    // Converting to UTC gives equal instants the same text, whatever time zone they were expressed
    // in.
    return value.toUTC().toString(Qt::ISODateWithMs);
}

QString CallLog::query(const Activesync::SearchQuery &query)
{
    return call(QStringLiteral("SearchQuery"),
                {text(query.text), number(query.searchType), textList(query.folders), dateTime(query.receivedAfter),
                 dateTime(query.receivedBefore), text(query.conversationId)});
}

QString CallLog::options(const Activesync::SearchMailboxOptions &options)
{
    return call(QStringLiteral("SearchMailboxOptions"),
                {number(options.rangeStart), number(options.rangeEnd), text(options.storeName), text(options.language),
                 boolean(options.deepTraversal), boolean(options.rebuildResults), number(options.bodyPreference),
                 number(options.bodyType), number(options.truncationSize), boolean(options.mimeSupport)});
}

QString CallLog::call(const QString &operation, const QStringList &arguments)
{
    return operation + QLatin1Char('(') + arguments.join(QLatin1String(", ")) + QLatin1Char(')');
}

void CallLog::add(const QString &line)
{
    m_lines.append(line);
}

QStringList CallLog::lines() const
{
    return m_lines;
}

void CallLog::clear()
{
    m_lines.clear();
}
