/*
 * Decides whether one stored message, folder or account satisfies a key, by walking the key's
 * tree. The matches() overloads enter matchesKey(), which recurses through sub-keys and hands
 * arguments to the matchesArgument() overload for the item's type. That overload picks the field
 * by property and passes it, with the comparator and the listed values, to one of the helpers for
 * ids, texts, bits, types, times or numbers. Folder sub-queries loop back into matches() with
 * folders from the shared map, which ancestry() also climbs. Besides the warnings already given,
 * the state kept between calls is the cache of id sets in matchesListedId().
 */
#include "qmailkeymatcher_p.h"

#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QStringList>

namespace {

// Property numbers of the different key kinds overlap, so the warning remembers both.
void warnUnsupported(const char *keyName, int property)
{
    // Static, so the memory spans matchers and queries: a scan over a thousand messages with the
    // same property logs one line, not a thousand.
    static QSet<QString> warned;
    const QString tag = QString::fromLatin1(keyName) + QLatin1Char(':') + QString::number(property);
    if (warned.contains(tag))
        return;
    warned.insert(tag);
    qWarning() << "QMailStore:" << keyName << "property" << property
               << "is not evaluated by the stand-in store; it matches nothing";
}

// Whether a value among the listed ones matches: Equal and Includes ask for it, NotEqual and
// Excludes for its absence; other comparators match nothing.
bool matchesListing(QMailKey::Comparator op, bool listed)
{
    // The helpers reduce their values to one yes or no before the comparator is applied here.
    // NotEqual over several ids therefore means "none of them": id 5 against 3 and 5 is listed, so
    // NotEqual fails. An empty list lists nothing, so Equal fails and NotEqual holds.
    switch (op) {
    case QMailKey::Equal:
    case QMailKey::Includes:
        return listed;
    case QMailKey::NotEqual:
    case QMailKey::Excludes:
        return !listed;
    default:
        return false;
    }
}

template <typename Id>
bool matchesId(QMailKey::Comparator op, const QVariantList &values, const Id &id)
{
    bool listed = false;
    for (const QVariant &value : values)
        listed = listed || qvariant_cast<Id>(value) == id;
    return matchesListing(op, listed);
}

// Any of the ids (an ancestry) against the listed ids.
bool matchesAnyId(QMailKey::Comparator op, const QVariantList &values, const QMailFolderIdList &ids)
{
    // One common id is enough. An ancestry of 7, 3, 1 against the values 3 and 9 shares 3, so
    // Includes holds and Excludes fails.
    bool listed = false;
    for (const QVariant &value : values)
        listed = listed || ids.contains(qvariant_cast<QMailFolderId>(value));
    return matchesListing(op, listed);
}

// Includes and Excludes are bit tests against the mask; Equal and NotEqual compare the word.
bool matchesBits(QMailKey::Comparator op, const QVariantList &values, quint64 bits)
{
    // With bits 6 and mask 3, the common bit 2 makes Includes true and Excludes false, while Equal
    // is false because the words differ. A mask needs just one bit in common, not all of its bits,
    // and a zero mask has none, so it counts as not included.
    bool any = false;
    for (const QVariant &value : values) {
        const quint64 mask = value.toULongLong();
        switch (op) {
        case QMailKey::Includes:
        case QMailKey::Excludes:
            any = any || (bits & mask) != 0;
            break;
        case QMailKey::Equal:
        case QMailKey::NotEqual:
            any = any || bits == mask;
            break;
        default:
            return false;
        }
    }
    return (op == QMailKey::Includes || op == QMailKey::Equal) ? any : !any;
}

// One of the texts against the listed values.
bool matchesText(QMailKey::Comparator op, const QVariantList &values, const QStringList &texts)
{
    // Collects whether some text matches some value; the negative comparators invert the total at
    // the end, not each pair. NotEqual and Excludes thus hold only when no pair matches, which is
    // also the outcome when there are no texts, as for a message without recipients.
    bool any = false;
    for (const QVariant &value : values) {
        const QString wanted = value.toString();
        for (const QString &text : texts) {
            switch (op) {
            case QMailKey::Equal:
            case QMailKey::NotEqual:
                any = any || text == wanted;
                break;
            case QMailKey::Includes:
            case QMailKey::Excludes:
                any = any || text.contains(wanted, Qt::CaseInsensitive);
                break;
            default:
                return false;
            }
        }
    }
    return (op == QMailKey::Includes || op == QMailKey::Equal) ? any : !any;
}

// A field that is absent matches only Absent: it is neither equal nor unequal to anything.
bool matchesCustom(QMailKey::Comparator op, const QVariantList &values, const QMap<QString, QString> &fields)
{
    if (values.isEmpty())
        return false;
    // The first value packs the whole condition as a string list: the field's name, then the text
    // to compare with. Further values are not looked at.
    const QStringList spec = values.first().toStringList();
    if (spec.isEmpty())
        return false;
    const auto field = fields.constFind(spec.first());
    const bool present = field != fields.constEnd();
    // Present and Absent are settled first because they need only the name; the length check below
    // would otherwise turn a name-only condition away.
    switch (op) {
    case QMailKey::Present:
        return present;
    case QMailKey::Absent:
        return !present;
    default:
        break;
    }
    if (!present || spec.size() < 2)
        return false;
    const QString &wanted = spec.at(1);
    switch (op) {
    case QMailKey::Equal:
        return field.value() == wanted;
    case QMailKey::NotEqual:
        return field.value() != wanted;
    case QMailKey::Includes:
        return field.value().contains(wanted, Qt::CaseInsensitive);
    case QMailKey::Excludes:
        return !field.value().contains(wanted, Qt::CaseInsensitive);
    default:
        return false;
    }
}

template <typename T>
bool compareOrdered(QMailKey::Comparator op, const T &actual, const T &wanted)
{
    switch (op) {
    case QMailKey::LessThan:
        return actual < wanted;
    case QMailKey::LessThanEqual:
        return actual <= wanted;
    case QMailKey::GreaterThan:
        return actual > wanted;
    case QMailKey::GreaterThanEqual:
        return actual >= wanted;
    case QMailKey::Equal:
        return actual == wanted;
    case QMailKey::NotEqual:
        return actual != wanted;
    default:
        return false;
    }
}

// A time that is not set is only ever unequal.
bool matchesTime(QMailKey::Comparator op, const QVariantList &values, const QDateTime &actual)
{
    if (values.isEmpty())
        return false;
    const QDateTime wanted = values.first().toDateTime();
    // With one time set and the other not, NotEqual holds and the rest fail. With neither set,
    // NotEqual fails as well, and so does Equal.
    if (!actual.isValid() || !wanted.isValid())
        return op == QMailKey::NotEqual && actual.isValid() != wanted.isValid();
    return compareOrdered(op, actual.toUTC(), wanted.toUTC());
}

bool matchesType(QMailKey::Comparator op, const QVariantList &values, int type)
{
    if (values.isEmpty())
        return false;
    // Only the first value counts. Includes and Excludes treat the type as a bit mask, so a type
    // of 5 includes a wanted 4 (5 & 4 is 4) although it does not equal it.
    const int wanted = values.first().toInt();
    switch (op) {
    case QMailKey::Equal:
        return type == wanted;
    case QMailKey::NotEqual:
        return type != wanted;
    case QMailKey::Includes:
        return (type & wanted) != 0;
    case QMailKey::Excludes:
        return (type & wanted) == 0;
    default:
        return false;
    }
}

QStringList addressTexts(const QMailAddress &address)
{
    // Offers both the full text and the bare address, so Equal succeeds on either form. NotEqual,
    // in turn, needs the wanted text to differ from both.
    return QStringList{address.toString(), address.address()};
}

} // namespace

// Keeps a reference, not a copy: the caller's map must outlive the matcher, and changes to it show
// up in later ancestry and sub-query lookups.
QMailKeyMatcher::QMailKeyMatcher(const QMap<quint64, QMailFolder> &folders)
    : m_folders(folders)
{
}

template <typename Id>
bool QMailKeyMatcher::matchesListedId(QMailKey::Comparator op, const QVariantList &values, const Id &id) const
{
    // Short lists are walked; a long one (an id list of a transmission, say) would be walked
    // once per stored message.
    constexpr int longList = 16;
    // Sixteen values are still compared one by one; from seventeen on the set is used. Both routes
    // end in matchesListing(), so the length affects the cost and not the answer.
    if (values.size() <= longList)
        return matchesId(op, values, id);
    // The set is found by the list's address, and its contents are not compared with the list
    // again. A list must therefore stay unchanged and in place while this matcher is in use, or a
    // stale set would answer for it.
    auto set = m_idSets.constFind(&values);
    if (set == m_idSets.constEnd()) {
        QSet<quint64> ids;
        ids.reserve(values.size());
        for (const QVariant &value : values)
            ids.insert(qvariant_cast<Id>(value).toULongLong());
        set = m_idSets.insert(&values, ids);
    }
    const bool listed = set->contains(id.toULongLong());
    return matchesListing(op, listed);
}

template <typename Key, typename Item>
bool QMailKeyMatcher::matchesKey(const Key &key, const Item &item) const
{
    if (key.isEmpty())
        return true;
    // `any` is also the outcome that settles the node early, which lets one loop serve both
    // combiners. For Or it is true, and the first matching argument ends the search; for And it is
    // false, and the first failing argument does. With arguments true, false under And, the second
    // equals `any` and the result becomes false.
    const bool any = key.combiner() == QMailKey::Or;
    // And (and None): start true and look for a failure; Or: start false and look for a match.
    bool result = !any;
    for (const typename Key::ArgumentType &argument : key.arguments()) {
        if (matchesArgument(argument, item) == any) {
            result = any;
            break;
        }
    }
    // Sub-keys are visited only while the arguments have left the node undecided, which saves the
    // recursion and possible sub-queries.
    if (result != any) {
        for (const Key &subKey : key.subKeys()) {
            if (matchesKey(subKey, item) == any) {
                result = any;
                break;
            }
        }
    }
    // Inversion comes last, on the combined result: a negated And over true and false gives true.
    // Sub-keys have already applied their own negation inside the recursive call.
    return key.isNegated() ? !result : result;
}

// The public overloads give the private template its concrete types. Its body is in this source
// file, so other units could not instantiate it; the item's type then selects the
// matchesArgument() overload.
bool QMailKeyMatcher::matches(const QMailMessageKey &key, const QMailMessageMetaData &message) const
{
    return matchesKey(key, message);
}

bool QMailKeyMatcher::matches(const QMailFolderKey &key, const QMailFolder &folder) const
{
    return matchesKey(key, folder);
}

bool QMailKeyMatcher::matches(const QMailAccountKey &key, const QMailAccount &account) const
{
    return matchesKey(key, account);
}

bool QMailKeyMatcher::isFolderQuery(const QVariantList &values)
{
    // Asks for the exact stored type, without conversion, and for a single value, so an ordinary
    // list of ids is never taken for a sub-query.
    return values.size() == 1 && values.first().userType() == qMetaTypeId<QMailFolderKey>();
}

bool QMailKeyMatcher::matchesFolderQuery(const QVariant &value, const QMailFolderIdList &ids) const
{
    const QMailFolderKey key = qvariant_cast<QMailFolderKey>(value);
    for (const QMailFolderId &id : ids) {
        // An id without a stored folder is skipped and cannot match. The comparator is not applied
        // here but by the caller, so Excludes holds when none of the ids leads to a matching
        // folder.
        const auto folder = m_folders.constFind(id.toULongLong());
        if (folder != m_folders.constEnd() && matches(key, folder.value()))
            return true;
    }
    return false;
}

QMailFolderIdList QMailKeyMatcher::ancestry(const QMailFolderId &folderId) const
{
    // Ordered from the folder upwards: for folder 7 in 3 in 1 the result is 7, 3, 1. An invalid
    // starting id gives an empty list. If 7 and 3 name each other as parent, the walk stops at 7,
    // 3 because 7 is already present.
    QMailFolderIdList result;
    QMailFolderId current = folderId;
    // The length bound guards against a parent cycle that updates could have created.
    while (current.isValid() && !result.contains(current) && result.size() <= m_folders.size()) {
        result.append(current);
        // value() yields a default-constructed folder for an id that is not in the map, so an
        // unknown id stays in the result and the walk goes on from that default's parent.
        current = m_folders.value(current.toULongLong()).parentFolderId();
    }
    return result;
}

bool QMailKeyMatcher::matchesArgument(const QMailMessageKey::ArgumentType &argument,
                                      const QMailMessageMetaData &message) const
{
    const QMailKey::Comparator op = argument.op;
    const QVariantList &values = argument.valueList;
    switch (argument.property) {
    case QMailMessageKey::Id:
        return matchesListedId(op, values, message.id());
    case QMailMessageKey::Type:
        return matchesType(op, values, int(message.messageType()));
    case QMailMessageKey::ParentFolderId:
        // Tested before the values are read as ids, because a folder key cast to an id would give
        // a default id and the sub-query would be lost.
        if (isFolderQuery(values))
            return matchesListing(op, matchesFolderQuery(values.first(), {message.parentFolderId()}));
        return matchesListedId(op, values, message.parentFolderId());
    case QMailMessageKey::PreviousParentFolderId:
        return matchesId(op, values, message.previousParentFolderId());
    case QMailMessageKey::ParentAccountId:
        return matchesId(op, values, message.parentAccountId());
    case QMailMessageKey::AncestorFolderIds:
        // The ancestry starts at the message's own parent folder, so a message directly in the
        // named folder matches as well as one further down.
        if (isFolderQuery(values))
            return matchesListing(op, matchesFolderQuery(values.first(), ancestry(message.parentFolderId())));
        return matchesAnyId(op, values, ancestry(message.parentFolderId()));
    case QMailMessageKey::Status:
        return matchesBits(op, values, message.status());
    case QMailMessageKey::Subject:
        return matchesText(op, values, {message.subject()});
    case QMailMessageKey::Sender:
        return matchesText(op, values, addressTexts(message.from()));
    case QMailMessageKey::Recipients: {
        // The recipients' texts are pooled into one list, so a single matching recipient satisfies
        // Includes and rules out Excludes.
        QStringList texts;
        for (const QMailAddress &recipient : message.recipients())
            texts += addressTexts(recipient);
        return matchesText(op, values, texts);
    }
    case QMailMessageKey::Preview:
        return matchesText(op, values, {message.preview()});
    case QMailMessageKey::ServerUid:
        // Uids are compared whole: as a substring, "12" would also be found in "112". Includes and
        // Excludes are therefore mapped to Equal and NotEqual before the text comparison.
        return matchesText(op == QMailKey::Includes ? QMailKey::Equal : op == QMailKey::Excludes ? QMailKey::NotEqual : op,
                           values, {message.serverUid()});
    case QMailMessageKey::TimeStamp:
        return matchesTime(op, values, message.date().toUTC());
    case QMailMessageKey::ReceptionTimeStamp:
        return matchesTime(op, values, message.receivedDate().toUTC());
    case QMailMessageKey::Size:
        // The emptiness check must come first, since first() may not be called on an empty list.
        // toUInt() gives the wanted value the type of the size, as compareOrdered() takes a single
        // type for both sides.
        return !values.isEmpty() && compareOrdered(op, message.size(), values.first().toUInt());
    case QMailMessageKey::Custom:
        return matchesCustom(op, values, message.customFields());
    default:
        warnUnsupported("QMailMessageKey", int(argument.property));
        return false;
    }
}

bool QMailKeyMatcher::matchesArgument(const QMailFolderKey::ArgumentType &argument, const QMailFolder &folder) const
{
    const QMailKey::Comparator op = argument.op;
    const QVariantList &values = argument.valueList;
    switch (argument.property) {
    case QMailFolderKey::Id:
        return matchesId(op, values, folder.id());
    case QMailFolderKey::Path:
        return matchesText(op, values, {folder.path()});
    case QMailFolderKey::ParentFolderId:
        return matchesId(op, values, folder.parentFolderId());
    case QMailFolderKey::ParentAccountId:
        return matchesId(op, values, folder.parentAccountId());
    case QMailFolderKey::DisplayName:
        return matchesText(op, values, {folder.displayName()});
    case QMailFolderKey::Status:
        return matchesBits(op, values, folder.status());
    case QMailFolderKey::AncestorFolderIds:
        // The folder is not its own ancestor.
        return matchesAnyId(op, values, ancestry(folder.parentFolderId()));
    case QMailFolderKey::ServerCount:
        // The three counts are compared as numbers with the first value alone; without a value the
        // argument fails, whatever the comparator.
        return !values.isEmpty() && compareOrdered(op, folder.serverCount(), values.first().toUInt());
    case QMailFolderKey::ServerUnreadCount:
        return !values.isEmpty() && compareOrdered(op, folder.serverUnreadCount(), values.first().toUInt());
    case QMailFolderKey::ServerUndiscoveredCount:
        return !values.isEmpty() && compareOrdered(op, folder.serverUndiscoveredCount(), values.first().toUInt());
    case QMailFolderKey::Custom:
        return matchesCustom(op, values, folder.customFields());
    }
    // Reached only by properties without a case above, since those cases all return.
    warnUnsupported("QMailFolderKey", int(argument.property));
    return false;
}

bool QMailKeyMatcher::matchesArgument(const QMailAccountKey::ArgumentType &argument, const QMailAccount &account) const
{
    const QMailKey::Comparator op = argument.op;
    const QVariantList &values = argument.valueList;
    switch (argument.property) {
    case QMailAccountKey::Id:
        return matchesId(op, values, account.id());
    case QMailAccountKey::Name:
        return matchesText(op, values, {account.name()});
    case QMailAccountKey::MessageType:
        // Goes through the same bit test as a message's type, so Includes finds an account whose
        // type shares a bit with the wanted one.
        return matchesType(op, values, int(account.messageType()));
    case QMailAccountKey::FromAddress:
        return matchesText(op, values, addressTexts(account.fromAddress()));
    case QMailAccountKey::Status:
        return matchesBits(op, values, account.status());
    case QMailAccountKey::Custom:
        return matchesCustom(op, values, account.customFields());
    default:
        break;
    }
    warnUnsupported("QMailAccountKey", int(argument.property));
    return false;
}
