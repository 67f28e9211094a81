#include "searchcriteria.h"

#include <qmaildatacomparator.h>
#include <qmailfolderkey.h>
#include <qmailfoldersortkey.h>
#include <qmailstore.h>

#include <QDebug>
#include <QVariant>
#include <QVarLengthArray>

#include <algorithm>
#include <iterator>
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

SearchCriteria criteriaFromArgument(const QMailMessageKey::ArgumentType &argument, UnsupportedList &unsupported)
{
    // Only the first value counts; an argument without one yields nothing, as an unsupported
    // one does (the warnings name the property and comparator alone, so they still apply).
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

// An invalid bound is an absent one, so the other side's bound is kept whatever the combiner.
QDateTime combinedBound(const QDateTime &current, const QDateTime &next, bool takeLater)
{
    if (!current.isValid())
        return next;
    if (!next.isValid())
        return current;
    return (next > current) == takeLater ? next : current;
}

// The criteria of one level of a key, merged as they come: combining is a left fold, so no
// level needs to keep the list of what its parts gave.
class CriteriaFold
{
public:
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
        // And narrows the interval (later start, earlier end), Or widens it.
        const bool narrow = combiner == QMailKey::And;
        result.interval.start = combinedBound(result.interval.start, next.interval.start, narrow);
        result.interval.end = combinedBound(result.interval.end, next.interval.end, !narrow);
        if (!next.text.isEmpty() && next.textPriority > result.textPriority) {
            result.text = next.text;
            result.textPriority = next.textPriority;
        }
    }

    SearchCriteria finish(UnsupportedList &unsupported) const
    {
        if (count == 0)
            return emptyCriteria();
        switch (combiner) {
        case QMailKey::And:
        case QMailKey::Or:
            return result;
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
    SearchCriteria result = emptyCriteria();
};

// The folders that one level of a key gathers, as sorted id numbers kept in place. The walk
// keeps such a set for every level it is in and merges one into another at every node; a hash
// set would allocate on the heap for each of them, and on a large key those allocations cost
// more than the merging.
class FolderIds
{
public:
    bool isEmpty() const { return ids.isEmpty(); }

    void insert(const QMailFolderId &id)
    {
        const quint64 value = id.toULongLong();
        const auto at = std::lower_bound(ids.begin(), ids.end(), value);
        if (at == ids.end() || *at != value)
            ids.insert(at, value);
    }

    void insert(const QMailFolderIdList &list)
    {
        for (const QMailFolderId &id : list)
            insert(id);
    }

    void unite(const FolderIds &other)
    {
        if (other.ids.isEmpty())
            return;
        if (ids.isEmpty()) {
            ids = other.ids;
            return;
        }
        Values merged;
        std::set_union(ids.cbegin(), ids.cend(), other.ids.cbegin(), other.ids.cend(), std::back_inserter(merged));
        ids = merged;
    }

    void intersect(const FolderIds &other)
    {
        Values common;
        std::set_intersection(ids.cbegin(), ids.cend(), other.ids.cbegin(), other.ids.cend(),
                              std::back_inserter(common));
        ids = common;
    }

    QSet<QMailFolderId> toSet() const
    {
        QSet<QMailFolderId> set;
        set.reserve(ids.size());
        for (const quint64 value : ids)
            set.insert(QMailFolderId(value));
        return set;
    }

private:
    typedef QVarLengthArray<quint64, 4> Values;
    Values ids;
};

// Fetches the block that a list or a string (an object that holds one pointer to its shared
// block) points to, without reading the block: reading it would wait for the memory.
void prefetchBlock(const void *holder)
{
    __builtin_prefetch(*static_cast<const void *const *>(holder));
}
static_assert(sizeof(QList<QVariant>) == sizeof(void *) && sizeof(QString) == sizeof(void *),
              "a list and a string hold one pointer");

// The first three blocks on the way into the node `step`, `2 * step` and `3 * step` places after
// `at` in `nodes`, one block each, the farther node the nearer block: its key object, its shared
// block, and the block of the list of it that `list` picks.
template <typename Nodes, typename List>
void prefetchNodeBlocks(const Nodes &nodes, size_t at, size_t step, List list)
{
    const size_t end = nodes.size();
    if (at + 3 * step < end)
        __builtin_prefetch(nodes[at + 3 * step].key);
    if (at + 2 * step < end)
        __builtin_prefetch(&list(*nodes[at + 2 * step].key));
    if (at + step < end)
        prefetchBlock(&list(*nodes[at + step].key));
}

const QList<QMailMessageKey> &subKeysOf(const QMailMessageKey &key)
{
    return key.subKeys();
}

const QList<QMailMessageKey::ArgumentType> &argumentsOf(const QMailMessageKey &key)
{
    return key.arguments();
}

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
        }
    }
}

SearchCriteria combineCriteria(const QList<SearchCriteria> &criteria, const QMailKey::Combiner &combiner)
{
    CriteriaFold fold(combiner);
    for (const SearchCriteria &criterion : criteria)
        fold.add(criterion);
    SearchKeyTranslation warnings;
    const SearchCriteria result = fold.finish(warnings.unsupported);
    warnings.reportUnsupported();
    return result;
}

SearchKeyTranslation translateSearchKey(const QMailMessageKey &key)
{
    // A key from a client can be nested as deep as it likes; the walks keep stacks of their own,
    // so depth costs memory, never the message server's call stack. They point into the key,
    // which outlives them: copies would write every node's reference count.
    struct Level
    {
        int remaining;
        QMailKey::Combiner combiner;
        bool negated;
        // Whether the level counts for the folders: only And and Or merge the folders of their
        // sub-keys, while the criteria look at the sub-keys of any combiner.
        bool selects;
        // Whether a folder has been gathered yet, which decides how an And merges the next.
        bool seen;
        FolderIds included;
        FolderIds excluded;
        CriteriaFold criteria;
    };
    SearchKeyTranslation translation;
    std::vector<Level> levels;
    const auto enter = [&levels, &translation](const QMailMessageKey &entered, int subKeys) {
        bool selects = true;
        if (!levels.empty()) {
            const Level &parent = levels.back();
            selects = parent.selects && (parent.combiner == QMailKey::Or || parent.combiner == QMailKey::And);
        }
        const QMailKey::Combiner combiner = entered.combiner();
        const bool negated = entered.isNegated();
        Level level{subKeys, combiner, negated, selects, false, FolderIds(), FolderIds(),
                    CriteriaFold(combiner)};
        // A negated key contributes to the opposite sets, for its arguments and sub-keys alike.
        FolderIds &target = negated ? level.excluded : level.included;
        FolderIds &otherSet = negated ? level.included : level.excluded;

        // The key's own arguments come first, so that among texts of equal priority an
        // argument's text wins over a sub-key's. For the folders, the arguments of one key
        // always add up, whatever the combiner; it only merges sub-keys.
        for (const QMailMessageKey::ArgumentType &argument : entered.arguments()) {
            const SearchCriteria criterion = criteriaFromArgument(argument, translation.unsupported);
            if (!criterion.isEmpty())
                level.criteria.add(criterion);
            if (!selects)
                continue;

            FolderIds *set = nullptr;
            switch (argument.op) {
            case QMailKey::Equal:
            case QMailKey::Includes:
                set = &target;
                break;
            case QMailKey::NotEqual:
            case QMailKey::Excludes:
                set = &otherSet;
                break;
            default:
                break;
            }
            if (!set || argument.valueList.isEmpty())
                continue;

            // qvariant_cast makes a value of any other type an invalid id.
            const QVariant &value = argument.valueList.first();
            switch (argument.property) {
            case QMailMessageKey::ParentFolderId:
                set->insert(qvariant_cast<QMailFolderId>(value));
                break;
            case QMailMessageKey::ParentAccountId:
                set->insert(foldersOfAccount(qvariant_cast<QMailAccountId>(value)));
                break;
            case QMailMessageKey::AncestorFolderIds:
                set->insert(descendantsOf(qvariant_cast<QMailFolderId>(value)));
                break;
            default:
                break;
            }
        }
        level.seen = !target.isEmpty() || !otherSet.isEmpty();
        levels.push_back(std::move(level));
    };

    // The walk goes over the key twice. A key is a tree of small blocks spread over the heap,
    // each reached through the one before, so a walk that goes from node to node and works on
    // each as it reaches it waits for memory at nearly every block of a large key. The first
    // walk only lists the nodes; the second does the work along that list, in walk order, and
    // fetches each node's blocks a few nodes ahead, each step through what the step before has
    // fetched.
    struct Visit
    {
        const QMailMessageKey *key;
        int subKeys;
    };
    std::vector<Visit> order;
    {
        // The listing goes level by level: the nodes waiting in its list do not depend on each
        // other, so their blocks too can be fetched ahead. Walk order then follows from where
        // each node's sub-keys start in that list, without going back to the key.
        struct Listed
        {
            const QMailMessageKey *key;
            int firstSubKey;
            int subKeys;
        };
        std::vector<Listed> listed;
        listed.reserve(64);
        listed.push_back(Listed{&key, 0, 0});
        for (size_t at = 0; at < listed.size(); ++at) {
            const size_t known = listed.size();
            prefetchNodeBlocks(listed, at, 2, subKeysOf);
            const QList<QMailMessageKey> &subKeys = listed[at].key->subKeys();
            listed[at].firstSubKey = int(known);
            listed[at].subKeys = subKeys.size();
            for (const QMailMessageKey &subKey : subKeys)
                listed.push_back(Listed{&subKey, 0, 0});
        }
        order.reserve(listed.size());
        std::vector<int> pending;
        pending.reserve(64);
        pending.push_back(0);
        while (!pending.empty()) {
            const Listed &node = listed[size_t(pending.back())];
            pending.pop_back();
            order.push_back(Visit{node.key, node.subKeys});
            for (int i = node.subKeys - 1; i >= 0; --i)
                pending.push_back(node.firstSubKey + i);
        }
    }

    const size_t count = order.size();
    const auto firstArgument = [&order, count](size_t at) -> const QMailMessageKey::ArgumentType * {
        if (at >= count)
            return nullptr;
        const QList<QMailMessageKey::ArgumentType> &arguments = order[at].key->arguments();
        return arguments.isEmpty() ? nullptr : &arguments.first();
    };
    const auto firstValue = [&firstArgument](size_t at) -> const QVariant * {
        const QMailMessageKey::ArgumentType *argument = firstArgument(at);
        return argument && !argument->valueList.isEmpty() ? &argument->valueList.first() : nullptr;
    };
    for (size_t i = 0; i < count; ++i) {
        // Seven blocks lie one behind the other: the key object, its shared block, its argument
        // list, the first argument, that argument's value list, the first value and, for a text,
        // the text itself. Each is fetched three nodes after the one it is reached through.
        prefetchNodeBlocks(order, i + 12, 3, argumentsOf);
        if (const QMailMessageKey::ArgumentType *argument = firstArgument(i + 12))
            __builtin_prefetch(argument);
        if (const QMailMessageKey::ArgumentType *argument = firstArgument(i + 9))
            prefetchBlock(&argument->valueList);
        if (const QVariant *value = firstValue(i + 6))
            __builtin_prefetch(value);
        if (const QVariant *value = firstValue(i + 3)) {
            if (value->userType() == QMetaType::QString)
                prefetchBlock(value->constData());
        }
        enter(*order[i].key, order[i].subKeys);
        // Every level whose sub-keys are all done merges into its parent.
        while (levels.back().remaining == 0) {
            Level &level = levels.back();
            const SearchCriteria criteria = level.criteria.finish(translation.unsupported);
            const bool selects = level.selects;
            const FolderIds included = std::move(level.included);
            const FolderIds excluded = std::move(level.excluded);
            levels.pop_back();
            if (levels.empty()) {
                translation.criteria = criteria;
                translation.includedFolders = included.toSet();
                translation.excludedFolders = excluded.toSet();
                return translation;
            }

            Level &parent = levels.back();
            --parent.remaining;
            if (!criteria.isEmpty())
                parent.criteria.add(criteria);
            if (!selects)
                continue;
            // A negated key turns what its sub-keys include into exclusions, and the other way
            // round.
            FolderIds &target = parent.negated ? parent.excluded : parent.included;
            FolderIds &otherSet = parent.negated ? parent.included : parent.excluded;
            if (parent.combiner == QMailKey::Or) {
                target.unite(included);
                otherSet.unite(excluded);
            } else if (!included.isEmpty() || !excluded.isEmpty()) {
                // And: both sets are intersected, the excluded one too, so a sub-key that only
                // excludes empties the inclusions gathered so far.
                if (!parent.seen) {
                    target.unite(included);
                    otherSet.unite(excluded);
                    parent.seen = true;
                } else {
                    target.intersect(included);
                    otherSet.intersect(excluded);
                }
            }
        }
    }
    // Not reached: the last node of the walk completes the whole key.
    return translation;
}
