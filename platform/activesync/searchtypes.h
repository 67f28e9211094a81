#ifndef SEARCHTYPES_H
#define SEARCHTYPES_H

#include "asdaemoncodes.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class QDBusArgument;
class QDebug;

// The records of the daemon's mailbox search. Their D-Bus forms are documented in
// com.velorin.asdbus.xml; the order of the fields is the order on the wire. The defaults are
// the values that every search of the plugin sends.
namespace Activesync {

struct SearchQuery
{
    QString text;
    int searchType = SearchTypeMailbox;
    QStringList folders;
    QDateTime receivedAfter;   // exclusive lower bound; invalid when there is none
    QDateTime receivedBefore;  // exclusive upper bound; invalid when there is none
    QString conversationId;
};

struct SearchMailboxOptions
{
    int rangeStart = -1;
    int rangeEnd = -1;
    QString storeName;
    QString language;
    bool deepTraversal = false;
    bool rebuildResults = true;
    int bodyPreference = 0;
    int bodyType = BodyTypeHtml;
    int truncationSize = -1;
    bool mimeSupport = false;
};

struct SearchMailboxResult
{
    QList<qulonglong> messageIds;
    int total = 0;
};

// Field-wise; a null and an empty text differ, as they do on the wire.
bool operator==(const SearchQuery &a, const SearchQuery &b);
bool operator!=(const SearchQuery &a, const SearchQuery &b);
bool operator==(const SearchMailboxOptions &a, const SearchMailboxOptions &b);
bool operator!=(const SearchMailboxOptions &a, const SearchMailboxOptions &b);
bool operator==(const SearchMailboxResult &a, const SearchMailboxResult &b);
bool operator!=(const SearchMailboxResult &a, const SearchMailboxResult &b);

QDBusArgument &operator<<(QDBusArgument &argument, const SearchQuery &query);
const QDBusArgument &operator>>(const QDBusArgument &argument, SearchQuery &query);
QDBusArgument &operator<<(QDBusArgument &argument, const SearchMailboxOptions &options);
const QDBusArgument &operator>>(const QDBusArgument &argument, SearchMailboxOptions &options);
QDBusArgument &operator<<(QDBusArgument &argument, const SearchMailboxResult &result);
const QDBusArgument &operator>>(const QDBusArgument &argument, SearchMailboxResult &result);

QDebug operator<<(QDebug debug, const SearchQuery &query);
QDebug operator<<(QDebug debug, const SearchMailboxOptions &options);
QDebug operator<<(QDebug debug, const SearchMailboxResult &result);

// Registers the three records with Qt's meta-type system and with QtDBus. Safe to call any
// number of times from any thread; the proxy and the daemon call it before they touch the bus.
void registerTypes();

}

Q_DECLARE_METATYPE(Activesync::SearchQuery)
Q_DECLARE_METATYPE(Activesync::SearchMailboxOptions)
Q_DECLARE_METATYPE(Activesync::SearchMailboxResult)

#endif
