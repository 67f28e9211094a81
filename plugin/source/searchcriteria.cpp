#include "searchcriteria.h"

#include <qmaildatacomparator.h>
#include <qmailfolderkey.h>
#include <qmailfoldersortkey.h>
#include <qmailstore.h>

#include <QDebug>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// The daemon searches one text; when a key names several, the property decides which one is
// kept: the preview text finds the most, the recipients the least.
int priorityOf(QMailMessageKey::Property property)
{
    switch (property) {
    case QMailMessageKey::Preview:
        return 4;
    case QMailMessageKey::Subject:
        return 3;
    case QMailMessageKey::Sender:
        return 2;
    case QMailMessageKey::Recipients:
        return 1;
    default:
        return -1;
    }
}

SearchCriteria emptyCriteria()
{
    return SearchCriteria(QDateTime(), QDateTime());
}

// The daemon's bounds are exclusive, so the inclusive comparators move the bound by one second
// outwards and an equality becomes the two-second interval around the moment.
SearchCriteria timeCriteria(QMailKey::Comparator op, const QDateTime &t)
{
    switch (op) {
    case QMailKey::LessThan:
        return SearchCriteria(QDateTime(), t);
    case QMailKey::LessThanEqual:
        return SearchCriteria(QDateTime(), t.addSecs(1));
    case QMailKey::GreaterThan:
        return SearchCriteria(t, QDateTime());
    case QMailKey::GreaterThanEqual:
        return SearchCriteria(t.addSecs(-1), QDateTime());
    case QMailKey::Equal:
        return SearchCriteria(t.addSecs(-1), t.addSecs(1));
    default:
        return emptyCriteria();
    }
}

typedef QList<SearchKeyTranslation::Unsupported> UnsupportedList;

bool isFolderSelection(QMailMessageKey::Property property)
{
    return property == QMailMessageKey::ParentFolderId || property == QMailMessageKey::ParentAccountId
        || property == QMailMessageKey::AncestorFolderIds;
}

SearchCriteria criteriaFromArgument(const QMailMessageKey::ArgumentType &argument, UnsupportedList &unsupported)
{
    // Only the first value counts, as the daemon searches one text in one interval; an argument
    // without one yields nothing, as an unsupported one does (the warnings name the property
    // and comparator alone, so they still apply).
    const bool hasValue = !argument.valueList.isEmpty();
    switch (argument.property) {
    case QMailMessageKey::Preview:
    case QMailMessageKey::Subject:
    case QMailMessageKey::Sender:
    case QMailMessageKey::Recipients:
        if (argument.op != QMailKey::Includes) {
            unsupported.append({SearchKeyTranslation::Unsupported::Comparator, int(argument.op), int(argument.property)});
            return emptyCriteria();
        }
        if (hasValue) {
            const QString text = argument.valueList.first().toString();
            if (!text.isEmpty())
                return SearchCriteria(SearchCriteria::TimeInterval(), text, priorityOf(argument.property));
        }
        return emptyCriteria();
    case QMailMessageKey::ReceptionTimeStamp:
        if (!hasValue)
            return emptyCriteria();
        return timeCriteria(argument.op, argument.valueList.first().toDateTime());
    case QMailMessageKey::ParentFolderId:
    case QMailMessageKey::ParentAccountId:
    case QMailMessageKey::AncestorFolderIds:
        // The folder selection.
        return emptyCriteria();
    default:
        unsupported.append({SearchKeyTranslation::Unsupported::Property, int(argument.property), 0});
        return emptyCriteria();
    }
}

// An invalid bound is an absent one. Under And the other side's bound is kept...
QDateTime narrowerBound(const QDateTime &current, const QDateTime &next, bool takeLater)
{
    if (!current.isValid())
        return next;
    if (!next.isValid())
        return current;
    return (next > current) == takeLater ? next : current;
}

// ...and under Or an absent bound wins: what one part matches is not bounded on that side.
QDateTime widerBound(const QDateTime &current, const QDateTime &next, bool takeLater)
{
    if (!current.isValid() || !next.isValid())
        return QDateTime();
    return (next > current) == takeLater ? next : current;
}

// Under a negation a key's parts are combined the other way: ~(a & b) asks for ~a | ~b.
QMailKey::Combiner effectiveCombiner(QMailKey::Combiner combiner, bool negated)
{
    if (!negated)
        return combiner;
    switch (combiner) {
    case QMailKey::And:
        return QMailKey::Or;
    case QMailKey::Or:
        return QMailKey::And;
    default:
        return combiner;
    }
}

// The criteria of one level of a key, merged as they come: combining is a left fold, so no
// level needs to keep the list of what its parts gave.
class CriteriaFold
{
public:
    // The combiner as it acts on the parts' criteria, negations pushed down to the parts.
    explicit CriteriaFold(QMailKey::Combiner combiner)
        : combiner(combiner)
    {
    }

    void add(const SearchCriteria &next)
    {
        if (count++ == 0) {
            result = next;
            return;
        }
        if (combiner != QMailKey::And && combiner != QMailKey::Or)
            return; // nothing of several parts survives these, see finish()
        // And narrows the interval (later start, earlier end), Or widens it: a side that one
        // part leaves open stays open, or (received before t) | (received after u) would be
        // searched between u and t, where none of its messages lie.
        if (combiner == QMailKey::And) {
            result.interval.start = narrowerBound(result.interval.start, next.interval.start, true);
            result.interval.end = narrowerBound(result.interval.end, next.interval.end, false);
        } else {
            result.interval.start = widerBound(result.interval.start, next.interval.start, false);
            result.interval.end = widerBound(result.interval.end, next.interval.end, true);
            // A part without a text matches messages whatever their text: searched for the
            // other part's text, those would be missed.
            if (result.textPriority < 0 || next.textPriority < 0) {
                result.text = QString();
                result.textPriority = -1;
                return;
            }
        }
        if (!next.text.isEmpty() && next.textPriority > result.textPriority) {
            result.text = next.text;
            result.textPriority = next.textPriority;
        }
    }

    // A part that gives no criterion: a folder condition, or one the query cannot express
    // (unsupported, negated, without a value). Under And the other parts still restrict; under
    // Or the part may match any text at any time, and so the whole Or may.
    void addNothing()
    {
        if (combiner == QMailKey::Or)
            unrestricted = true;
    }

    SearchCriteria finish(UnsupportedList &unsupported) const
    {
        if (count == 0)
            return emptyCriteria();
        switch (combiner) {
        case QMailKey::And:
            return result;
        case QMailKey::Or:
            return unrestricted ? emptyCriteria() : result;
        case QMailKey::None:
            if (count == 1)
                return result;
            unsupported.append({SearchKeyTranslation::Unsupported::CombinerMissing, 0, 0});
            return emptyCriteria();
        default:
            unsupported.append({SearchKeyTranslation::Unsupported::CombinerUnknown, int(combiner), 0});
            return emptyCriteria();
        }
    }

private:
    QMailKey::Combiner combiner;
    int count = 0;
    bool unrestricted = false;
    SearchCriteria result = emptyCriteria();
};

// Folder ids in ascending order without duplicates. Sets of this kind are merged in one pass:
// a key that names a hundred thousand folders allocates a few arrays rather than a node per
// folder, and reads them in order.
typedef std::vector<quint64> FolderNumbers;

FolderNumbers unionOf(const FolderNumbers &a, const FolderNumbers &b)
{
    FolderNumbers result;
    result.reserve(a.size() + b.size());
    std::set_union(a.cbegin(), a.cend(), b.cbegin(), b.cend(), std::back_inserter(result));
    return result;
}

FolderNumbers intersectionOf(const FolderNumbers &a, const FolderNumbers &b)
{
    FolderNumbers result;
    result.reserve(std::min(a.size(), b.size()));
    std::set_intersection(a.cbegin(), a.cend(), b.cbegin(), b.cend(), std::back_inserter(result));
    return result;
}

FolderNumbers differenceOf(const FolderNumbers &a, const FolderNumbers &b)
{
    FolderNumbers result;
    result.reserve(a.size());
    std::set_difference(a.cbegin(), a.cend(), b.cbegin(), b.cend(), std::back_inserter(result));
    return result;
}

QVector<QMailFolderId> folderIds(const FolderNumbers &numbers)
{
    QVector<QMailFolderId> ids;
    ids.reserve(int(numbers.size()));
    for (quint64 number : numbers)
        ids.append(QMailFolderId(number));
    return ids;
}

// The folders that a part of a key can match: every folder of the account unless restricted,
// then only those included; in both cases minus those excluded. Each operation is a merge of
// sorted operands, and the folders a key lists are sorted once, where they first meet a set
// operation, so gathering a key's folders costs a sort of the folders it names.
class FolderSelection
{
public:
    // Restricts the selection to what is included, if nothing was included yet to nothing.
    void restrict()
    {
        restricted = true;
    }

    void include(quint64 id)
    {
        restricted = true;
        listed.push_back(id);
    }

    void exclude(quint64 id)
    {
        excludedListed.push_back(id);
    }

    // What both match.
    void intersect(FolderSelection &other)
    {
        settle();
        other.settle();
        if (other.restricted) {
            if (restricted)
                included = intersectionOf(included, other.included);
            else
                included = std::move(other.included);
            restricted = true;
        }
        excluded = unionOf(excluded, other.excluded);
    }

    // Only folders listed, none excluded, nothing settled yet: what a list of folders gives,
    // however nested. Another such list is united with it by joining the two.
    bool isPlainList() const
    {
        return restricted && excluded.empty() && excludedListed.empty() && included.empty();
    }

    // What either matches. A folder stays excluded only when neither side matches it.
    void unite(FolderSelection &other)
    {
        if (isPlainList() && other.isPlainList()) {
            // The common case, a list of folders, however nested: the lists are joined, the
            // shorter onto the longer, and sorted only when a set is needed.
            if (listed.size() < other.listed.size())
                std::swap(listed, other.listed);
            listed.insert(listed.end(), other.listed.cbegin(), other.listed.cend());
            return;
        }
        settle();
        other.settle();
        // The folders the other side matches are no longer excluded, unless it excludes them
        // itself; without a restriction it matches all but its own exclusions.
        if (other.restricted)
            excluded = differenceOf(excluded, differenceOf(other.included, other.excluded));
        else
            excluded = intersectionOf(excluded, other.excluded);
        // What the other side leaves out stays out where this side does not match it either.
        if (restricted)
            excluded = unionOf(excluded, differenceOf(other.excluded, included));
        restricted = restricted && other.restricted;
        if (restricted)
            included = unionOf(included, other.included);
        else
            included.clear();
    }

    // What this does not match.
    void negate()
    {
        settle();
        if (restricted) {
            excluded = differenceOf(included, excluded);
            included.clear();
        } else {
            included = std::move(excluded);
            excluded.clear();
        }
        restricted = !restricted;
    }

    // Restricted to the included folders, even when there are none: then nothing matches.
    bool isRestricted() const { return restricted; }
    const FolderNumbers &includedFolders()
    {
        settle();
        return included;
    }
    const FolderNumbers &excludedFolders()
    {
        settle();
        return excluded;
    }

private:
    static void sortIn(FolderNumbers &set, FolderNumbers &unsorted)
    {
        if (unsorted.empty())
            return;
        std::sort(unsorted.begin(), unsorted.end());
        unsorted.erase(std::unique(unsorted.begin(), unsorted.end()), unsorted.end());
        if (set.empty())
            set = std::move(unsorted);
        else
            set = unionOf(set, unsorted);
        unsorted = FolderNumbers();
    }

    void settle()
    {
        sortIn(included, listed);
        sortIn(excluded, excludedListed);
    }

    bool restricted = false;
    FolderNumbers included;
    FolderNumbers excluded;
    // Folders not yet in their set, in the key's order, possibly more than once.
    FolderNumbers listed;
    FolderNumbers excludedListed;
};

QMailFolderIdList foldersOfAccount(const QMailAccountId &accountId)
{
    return QMailStore::instance()->queryFolders(
        QMailFolderKey::parentAccountId(accountId, QMailDataComparator::Equal), QMailFolderSortKey(), 0, 0);
}

// The folder itself is not among its own descendants.
QMailFolderIdList descendantsOf(const QMailFolderId &folderId)
{
    return QMailStore::instance()->queryFolders(
        QMailFolderKey::ancestorFolderIds(folderId, QMailDataComparator::Includes), QMailFolderSortKey(), 0, 0);
}

} // namespace

SearchCriteria::TimeInterval::TimeInterval(const QDateTime &start, const QDateTime &end)
    : start(start)
    , end(end)
{
}

SearchCriteria::SearchCriteria(const QDateTime &start, const QDateTime &end)
    : interval(start, end)
    , textPriority(-1)
{
}

SearchCriteria::SearchCriteria(const TimeInterval &interval, const QString &text, int textPriority)
    : interval(interval)
    , text(text)
    , textPriority(textPriority)
{
}

bool SearchCriteria::isEmpty() const
{
    return !interval.start.isValid() && !interval.end.isValid() && textPriority < 0;
}

void SearchKeyTranslation::reportUnsupported() const
{
    for (const Unsupported &part : unsupported) {
        switch (part.kind) {
        case Unsupported::Comparator:
            qWarning() << "Unsupported comparer" << part.first << "for property " << part.second;
            break;
        case Unsupported::Property:
            qWarning() << "Property" << part.first << "still not handled for search.";
            break;
        case Unsupported::CombinerMissing:
            qWarning() << "Attempting to combine more than thing, without a combiner?";
            break;
        case Unsupported::CombinerUnknown:
            qWarning() << "Unable to combine with an unknown combiner:" << part.first;
            break;
        case Unsupported::Negated:
            qWarning() << "Negated condition on property" << part.first << "left out of the search.";
            break;
        }
    }
}

namespace {

// One key on the walk's path from the root, with what its arguments and finished sub-keys
// have given so far.
//
// The folders of a part are those that may hold a message it matches: the search must not leave
// out any of them. A negation needs more: the folders where every message matches, whose
// complement is what the negated part may match. For a part made of folder conditions alone the
// two are the same set (the part is exact); a part that names no folder may match in any folder
// and is sure to match in none.
struct Level
{
    Level(const QMailMessageKey &key, bool parentNegated, bool parentNeedsSure, bool selects)
        : key(key)
        , negated(parentNegated != key.isNegated())
        , needsSure(parentNeedsSure || key.isNegated())
        , selects(selects)
        , criteria(effectiveCombiner(key.combiner(), negated))
    {
    }

    const QMailMessageKey &key;
    int nextSubKey = 0;
    // An odd number of negations on the path down to this key, itself included.
    bool negated;
    // Whether a negation at this key or above it asks for the folders where every message
    // matches; without one they are not worked out.
    bool needsSure;
    // Whether the key counts for the folders: only And and Or merge the folders of their
    // sub-keys, while the criteria look at the sub-keys of any combiner.
    bool selects;
    // Whether any argument or sub-key has named a folder yet.
    bool namesFolders = false;
    // Whether a part named no folder (or named them in a way that is not understood).
    bool openPart = false;
    // Whether `sure` is the same as `folders`; it is then not kept apart.
    bool exact = true;
    // The folders that may hold a matching message.
    FolderSelection folders;
    // The folders where every message matches, when needsSure and not exact.
    FolderSelection sure;
    CriteriaFold criteria;
};

FolderSelection noFolder()
{
    FolderSelection none;
    none.restrict();
    return none;
}

// A key or id that resolves to folders (a folder key in place of folder ids is a sub-query, as
// QMF's parentFolderId(QMailFolderKey) builds it, and QMF's store resolves it into the folders
// it names).
bool holdsFolderKey(const QVariant &value)
{
    return value.userType() == qMetaTypeId<QMailFolderKey>();
}

QMailFolderIdList foldersOfKey(const QMailFolderKey &key)
{
    return QMailStore::instance()->queryFolders(key, QMailFolderSortKey(), 0, 0);
}

// What one folder argument matches, added to `folders`; false when it names none (a comparator
// that selects no folders, or no value). qvariant_cast makes a value of any other type an
// invalid id. Every value counts: QMF's list builders (parentFolderId of a list, say) put the
// whole list into one argument, and the daemon's query takes a list of folders, so reading only
// the first would search fewer folders than the client asked for, or search those it wanted
// left out.
bool gatherFolders(const QMailMessageKey::ArgumentType &argument, FolderSelection &folders)
{
    bool including;
    switch (argument.op) {
    case QMailKey::Equal:
    case QMailKey::Includes:
        including = true;
        break;
    case QMailKey::NotEqual:
    case QMailKey::Excludes:
        including = false;
        break;
    default:
        return false;
    }
    if (argument.valueList.isEmpty())
        return false;
    // Even when no folder comes of it, an inclusion restricts: to none.
    if (including)
        folders.restrict();
    const auto add = [&folders, including](const QMailFolderId &id) {
        if (including)
            folders.include(id.toULongLong());
        else
            folders.exclude(id.toULongLong());
    };
    for (const QVariant &value : argument.valueList) {
        switch (argument.property) {
        case QMailMessageKey::ParentFolderId:
            if (holdsFolderKey(value)) {
                for (const QMailFolderId &id : foldersOfKey(qvariant_cast<QMailFolderKey>(value)))
                    add(id);
            } else {
                add(qvariant_cast<QMailFolderId>(value));
            }
            break;
        case QMailMessageKey::ParentAccountId:
            for (const QMailFolderId &id : foldersOfAccount(qvariant_cast<QMailAccountId>(value)))
                add(id);
            break;
        case QMailMessageKey::AncestorFolderIds:
            if (holdsFolderKey(value)) {
                const QMailFolderIdList named = foldersOfKey(qvariant_cast<QMailFolderKey>(value));
                if (!named.isEmpty()) {
                    for (const QMailFolderId &id :
                         foldersOfKey(QMailFolderKey::ancestorFolderIds(named, QMailDataComparator::Includes)))
                        add(id);
                }
            } else {
                for (const QMailFolderId &id : descendantsOf(qvariant_cast<QMailFolderId>(value)))
                    add(id);
            }
            break;
        default:
            return false;
        }
    }
    return true;
}

void combineFolders(FolderSelection &into, FolderSelection &part, QMailKey::Combiner combiner)
{
    if (combiner == QMailKey::And)
        into.intersect(part);
    else
        into.unite(part);
}

// Merges what a part of a key (one of its arguments, or a finished sub-key) matches into the
// key's folders, by the key's combiner. The arguments count as the sub-keys do: QMF's operators
// flatten `a & b` into one key holding both sides' arguments, so a key built as
// parentAccountId(X) & parentFolderId(F) is one node, and still asks for F alone.
void mergeFolders(Level &level, FolderSelection &part, FolderSelection &partSure, bool partExact)
{
    if (!level.namesFolders) {
        level.folders = std::move(part);
        if (level.needsSure && !partExact)
            level.sure = std::move(partSure);
        level.exact = partExact;
        level.namesFolders = true;
        return;
    }
    const QMailKey::Combiner combiner = level.key.combiner();
    if (level.needsSure && !(level.exact && partExact)) {
        // Taken before the folders change, where one side keeps no set of its own.
        if (level.exact)
            level.sure = level.folders;
        FolderSelection other = partExact ? part : std::move(partSure);
        combineFolders(level.sure, other, combiner);
    }
    combineFolders(level.folders, part, combiner);
    level.exact = level.exact && partExact;
}

void addArgumentFolders(const QMailMessageKey::ArgumentType &argument, Level &level)
{
    // Straight into the key's folders when that is what the merge would give: for the first
    // part that names folders, and for an inclusion under Or onto a plain list, which uniting
    // would join to it. A key that lists many folders then allocates nothing per folder.
    const bool including = argument.op == QMailKey::Equal || argument.op == QMailKey::Includes;
    if (!level.namesFolders
        || (including && level.exact && level.key.combiner() != QMailKey::And && level.folders.isPlainList())) {
        if (gatherFolders(argument, level.folders))
            level.namesFolders = true;
        else
            level.openPart = true;
        return;
    }
    FolderSelection part;
    if (gatherFolders(argument, part)) {
        FolderSelection unused;
        mergeFolders(level, part, unused, true);
    } else {
        level.openPart = true;
    }
}

// Brings in the parts that named no folder, once all parts are in: under And they leave the
// folders as they are but are sure of none; under Or (and among the arguments of a key without
// a combiner, which are united) they may match in every folder.
void settleOpenParts(Level &level)
{
    if (!level.openPart || !level.namesFolders)
        return;
    if (level.key.combiner() == QMailKey::And) {
        if (level.needsSure)
            level.sure = noFolder();
    } else {
        if (level.needsSure && level.exact)
            level.sure = std::move(level.folders);
        level.folders = FolderSelection();
    }
    level.exact = false;
    level.openPart = false;
}

// What the key matches once its own negation is applied.
void negateFolders(Level &level)
{
    if (level.exact) {
        level.folders.negate();
        return;
    }
    // What a negated part may match is what the part is not sure to match, and the other way
    // round.
    std::swap(level.folders, level.sure);
    level.folders.negate();
    level.sure.negate();
}

// The key's own arguments, met before its sub-keys, so that among texts of equal priority an
// argument's text wins over a sub-key's. A text or time condition under a negation is left out
// with a warning: the daemon's query has no negation, and searched as it stands the condition
// would find the opposite of what the key asks for.
void enter(Level &level, UnsupportedList &unsupported)
{
    const QList<QMailMessageKey::ArgumentType> &arguments = level.key.arguments();
    for (const QMailMessageKey::ArgumentType &argument : arguments) {
        // A folder argument gives no criteria: on a key of many folders, building and dropping
        // an empty criterion for each is most of the walk's own work.
        if (isFolderSelection(argument.property)) {
            if (level.selects)
                addArgumentFolders(argument, level);
            level.criteria.addNothing();
            continue;
        }
        if (level.selects)
            level.openPart = true;
        const SearchCriteria criterion = criteriaFromArgument(argument, unsupported);
        if (criterion.isEmpty()) {
            level.criteria.addNothing();
        } else if (level.negated) {
            unsupported.append({SearchKeyTranslation::Unsupported::Negated, int(argument.property), 0});
            level.criteria.addNothing();
        } else {
            level.criteria.add(criterion);
        }
    }
}

// Merges a finished sub-key into its parent.
void mergeInto(Level &parent, const SearchCriteria &criteria, Level &child)
{
    ++parent.nextSubKey;
    if (criteria.isEmpty())
        parent.criteria.addNothing();
    else
        parent.criteria.add(criteria);
    if (!child.selects)
        return;

    settleOpenParts(child);
    if (!child.namesFolders) {
        parent.openPart = true;
        return;
    }
    if (child.key.isNegated())
        negateFolders(child);
    mergeFolders(parent, child.folders, child.sure, child.exact);
}

} // namespace

SearchKeyTranslation translateSearchKey(const QMailMessageKey &key)
{
    SearchKeyTranslation translation;
    // A key from a client can be nested as deep as it likes: the walk keeps a stack of its own,
    // so depth costs memory, never the message server's call stack. The levels refer into the
    // key, which outlives them.
    std::vector<Level> path;
    path.reserve(16);
    path.emplace_back(key, false, false, true);
    enter(path.back(), translation.unsupported);
    for (;;) {
        Level &level = path.back();
        const QList<QMailMessageKey> &subKeys = level.key.subKeys();
        if (level.nextSubKey < subKeys.size()) {
            const QMailKey::Combiner combiner = level.key.combiner();
            const bool selects = level.selects && (combiner == QMailKey::And || combiner == QMailKey::Or);
            const bool negated = level.negated;
            const bool needsSure = level.needsSure;
            path.emplace_back(subKeys.at(level.nextSubKey), negated, needsSure, selects);
            enter(path.back(), translation.unsupported);
            continue;
        }

        const SearchCriteria criteria = level.criteria.finish(translation.unsupported);
        if (path.size() == 1) {
            settleOpenParts(level);
            if (key.isNegated() && level.namesFolders)
                negateFolders(level);
            FolderSelection folders = std::move(level.folders);
            translation.criteria = criteria;
            translation.restricted = folders.isRestricted();
            translation.includedFolders = folderIds(folders.includedFolders());
            translation.excludedFolders = folderIds(folders.excludedFolders());
            return translation;
        }
        Level child = std::move(level);
        path.pop_back();
        mergeInto(path.back(), criteria, child);
    }
}
