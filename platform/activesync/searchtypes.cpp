#include "searchtypes.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDebug>

namespace Activesync {

namespace {

// A text that may be null travels as (bs): the null flag, then the text. A plain s cannot tell
// a null text from an empty one, and the daemon gives the two different meanings.
void putText(QDBusArgument &argument, const QString &text)
{
    argument.beginStructure();
    argument << text.isNull() << (text.isNull() ? QString(QLatin1String("")) : text);
    argument.endStructure();
}

QString getText(const QDBusArgument &argument)
{
    bool isNull = true;
    QString text;
    argument.beginStructure();
    argument >> isNull >> text;
    argument.endStructure();
    if (isNull)
        return QString();
    // QtDBus may hand an empty text over as a null one; on this side it was not null.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

// A date-time travels as (bx): the valid flag, then the instant in milliseconds since the
// epoch. The instant is what counts; the time zone of the sender is not kept.
void putDateTime(QDBusArgument &argument, const QDateTime &dateTime)
{
    const bool valid = dateTime.isValid();
    argument.beginStructure();
    argument << valid << (valid ? qint64(dateTime.toMSecsSinceEpoch()) : qint64(0));
    argument.endStructure();
}

QDateTime getDateTime(const QDBusArgument &argument)
{
    bool valid = false;
    qint64 msecs = 0;
    argument.beginStructure();
    argument >> valid >> msecs;
    argument.endStructure();
    return valid ? QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC) : QDateTime();
}

// Whether the argument holds a record of type T. QtDBus hands a slot only arguments of the
// declared signature, but a record read by hand (from a variant, a reply, a message) can be of
// any shape, and reading a value of another type aborts the process inside libdbus. A record of
// another shape is therefore not read at all: it stays as it was, with a warning.
template <typename T>
bool holds(const QDBusArgument &argument, const char *name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const char *expected = QDBusMetaType::typeToSignature(QMetaType::fromType<T>());
#else
    const char *expected = QDBusMetaType::typeToSignature(qMetaTypeId<T>());
#endif
    const QString found = argument.currentSignature();
    if (expected && found == QLatin1String(expected))
        return true;
    qWarning("Activesync: a %s of signature \"%s\" is not one (%s); not read", name, qPrintable(found),
             expected ? expected : "unregistered");
    return false;
}

bool sameText(const QString &a, const QString &b)
{
    return a.isNull() == b.isNull() && a == b;
}

// QDebug prints a null and an empty text alike; logs of the search must tell them apart.
QString describe(const QString &text)
{
    return text.isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + text + QLatin1Char('"');
}

QString describe(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTime.toUTC().toString(Qt::ISODateWithMs)
                              : QStringLiteral("<invalid>");
}

}

bool operator==(const SearchQuery &a, const SearchQuery &b)
{
    return sameText(a.text, b.text) && a.searchType == b.searchType && a.folders == b.folders
        && a.receivedAfter == b.receivedAfter && a.receivedBefore == b.receivedBefore
        && sameText(a.conversationId, b.conversationId);
}

bool operator!=(const SearchQuery &a, const SearchQuery &b)
{
    return !(a == b);
}

bool operator==(const SearchMailboxOptions &a, const SearchMailboxOptions &b)
{
    return a.rangeStart == b.rangeStart && a.rangeEnd == b.rangeEnd
        && sameText(a.storeName, b.storeName) && sameText(a.language, b.language)
        && a.deepTraversal == b.deepTraversal && a.rebuildResults == b.rebuildResults
        && a.bodyPreference == b.bodyPreference && a.bodyType == b.bodyType
        && a.truncationSize == b.truncationSize && a.mimeSupport == b.mimeSupport;
}

bool operator!=(const SearchMailboxOptions &a, const SearchMailboxOptions &b)
{
    return !(a == b);
}

bool operator==(const SearchMailboxResult &a, const SearchMailboxResult &b)
{
    return a.messageIds == b.messageIds && a.total == b.total;
}

bool operator!=(const SearchMailboxResult &a, const SearchMailboxResult &b)
{
    return !(a == b);
}

// ((bs)ias(bx)(bx)(bs))
QDBusArgument &operator<<(QDBusArgument &argument, const SearchQuery &query)
{
    argument.beginStructure();
    putText(argument, query.text);
    argument << query.searchType << query.folders;
    putDateTime(argument, query.receivedAfter);
    putDateTime(argument, query.receivedBefore);
    putText(argument, query.conversationId);
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SearchQuery &query)
{
    if (!holds<SearchQuery>(argument, "search query"))
        return argument;
    argument.beginStructure();
    query.text = getText(argument);
    argument >> query.searchType >> query.folders;
    query.receivedAfter = getDateTime(argument);
    query.receivedBefore = getDateTime(argument);
    query.conversationId = getText(argument);
    argument.endStructure();
    return argument;
}

// (ii(bs)(bs)bbiiib)
QDBusArgument &operator<<(QDBusArgument &argument, const SearchMailboxOptions &options)
{
    argument.beginStructure();
    argument << options.rangeStart << options.rangeEnd;
    putText(argument, options.storeName);
    putText(argument, options.language);
    argument << options.deepTraversal << options.rebuildResults << options.bodyPreference
             << options.bodyType << options.truncationSize << options.mimeSupport;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SearchMailboxOptions &options)
{
    if (!holds<SearchMailboxOptions>(argument, "search options record"))
        return argument;
    argument.beginStructure();
    argument >> options.rangeStart >> options.rangeEnd;
    options.storeName = getText(argument);
    options.language = getText(argument);
    argument >> options.deepTraversal >> options.rebuildResults >> options.bodyPreference
        >> options.bodyType >> options.truncationSize >> options.mimeSupport;
    argument.endStructure();
    return argument;
}

// (ati)
QDBusArgument &operator<<(QDBusArgument &argument, const SearchMailboxResult &result)
{
    argument.beginStructure();
    argument << result.messageIds << result.total;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SearchMailboxResult &result)
{
    if (!holds<SearchMailboxResult>(argument, "search result"))
        return argument;
    argument.beginStructure();
    argument >> result.messageIds >> result.total;
    argument.endStructure();
    return argument;
}

QDebug operator<<(QDebug debug, const SearchQuery &query)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "SearchQuery(" << describe(query.text) << ", "
                              << query.searchType << ", " << query.folders << ", "
                              << describe(query.receivedAfter) << ", "
                              << describe(query.receivedBefore) << ", "
                              << describe(query.conversationId) << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const SearchMailboxOptions &options)
{
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "SearchMailboxOptions(" << options.rangeStart << ", "
                              << options.rangeEnd << ", " << describe(options.storeName) << ", "
                              << describe(options.language) << ", " << options.deepTraversal
                              << ", " << options.rebuildResults << ", " << options.bodyPreference
                              << ", " << options.bodyType << ", " << options.truncationSize
                              << ", " << options.mimeSupport << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const SearchMailboxResult &result)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "SearchMailboxResult(" << result.messageIds << ", " << result.total << ')';
    return debug;
}

void registerTypes()
{
    // A function-local static is initialised exactly once, also under concurrent first calls.
    static const bool registered = [] {
        qRegisterMetaType<SearchQuery>("Activesync::SearchQuery");
        qRegisterMetaType<SearchMailboxOptions>("Activesync::SearchMailboxOptions");
        qRegisterMetaType<SearchMailboxResult>("Activesync::SearchMailboxResult");
        qDBusRegisterMetaType<SearchQuery>();
        qDBusRegisterMetaType<SearchMailboxOptions>();
        qDBusRegisterMetaType<SearchMailboxResult>();
        return true;
    }();
    Q_UNUSED(registered)
}

}
