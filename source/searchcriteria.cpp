#include "searchcriteria.h"

#include <qmaildatacomparator.h>
#include <qmailfolderkey.h>
#include <qmailfoldersortkey.h>
#include <qmailstore.h>

#include <QDebug>
#include <QVariant>

#include <vector>

namespace {

typedef QSet<QMailFolderId> FolderSet;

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

SearchCriteria criteriaFromArgument(const QMailMessageKey::ArgumentType &argument)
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
            qWarning() << "Unsupported comparer" << int(argument.op) << "for property " << int(argument.property);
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
        // The folder selection, which foldersFromKey reads.
        return emptyCriteria();
    default:
        qWarning() << "Property" << int(argument.property) << "still not handled for search.";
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

FolderSet folderSet(const QMailFolderIdList &ids)
{
    return FolderSet(ids.cbegin(), ids.cend());
}

FolderSet foldersOfAccount(const QMailAccountId &accountId)
{
    return folderSet(QMailStore::instance()->queryFolders(
        QMailFolderKey::parentAccountId(accountId, QMailDataComparator::Equal), QMailFolderSortKey(), 0, 0));
}

// The folder itself is not among its own descendants.
FolderSet descendantsOf(const QMailFolderId &folderId)
{
    return folderSet(QMailStore::instance()->queryFolders(
        QMailFolderKey::ancestorFolderIds(folderId, QMailDataComparator::Includes), QMailFolderSortKey(), 0, 0));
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

SearchCriteria criteriaFromKey(const QMailMessageKey &key)
{
    // A key from a client can be nested as deep as it likes; the walk keeps its own stack, so
    // depth costs memory, never the message server's call stack. Levels point into the key,
    // which outlives the walk: copies would write every node's reference count, and on a large
    // key those writes cost more than the translation itself.
    struct Level
    {
        const QMailMessageKey *key;
        const QList<QMailMessageKey> *subKeys;
        int next;
        QList<SearchCriteria> criteria;
    };
    std::vector<Level> levels;
    const auto enter = [&levels](const QMailMessageKey &entered) {
        // The key's own arguments come first, so that among texts of equal priority an
        // argument's text wins over a sub-key's.
        QList<SearchCriteria> criteria;
        for (const QMailMessageKey::ArgumentType &argument : entered.arguments()) {
            const SearchCriteria criterion = criteriaFromArgument(argument);
            if (!criterion.isEmpty())
                criteria.append(criterion);
        }
        levels.push_back(Level{&entered, &entered.subKeys(), 0, criteria});
    };

    enter(key);
    for (;;) {
        Level &level = levels.back();
        if (level.next < level.subKeys->size()) {
            const QMailMessageKey &subKey = level.subKeys->at(level.next++);
            enter(subKey);
            continue;
        }
        const SearchCriteria done =
            level.criteria.isEmpty() ? emptyCriteria() : combineCriteria(level.criteria, level.key->combiner());
        levels.pop_back();
        if (levels.empty())
            return done;
        if (!done.isEmpty())
            levels.back().criteria.append(done);
    }
}

SearchCriteria combineCriteria(const QList<SearchCriteria> &criteria, const QMailKey::Combiner &combiner)
{
    if (criteria.isEmpty())
        return emptyCriteria();

    switch (combiner) {
    case QMailKey::And:
    case QMailKey::Or:
        break;
    case QMailKey::None:
        if (criteria.size() == 1)
            return criteria.first();
        qWarning() << "Attempting to combine more than thing, without a combiner?";
        return emptyCriteria();
    default:
        qWarning() << "Unable to combine with an unknown combiner:" << int(combiner);
        return emptyCriteria();
    }

    // And narrows the interval (later start, earlier end), Or widens it.
    const bool narrow = combiner == QMailKey::And;
    SearchCriteria result = criteria.first();
    for (int i = 1; i < criteria.size(); ++i) {
        const SearchCriteria &next = criteria.at(i);
        result.interval.start = combinedBound(result.interval.start, next.interval.start, narrow);
        result.interval.end = combinedBound(result.interval.end, next.interval.end, !narrow);
        if (!next.text.isEmpty() && next.textPriority > result.textPriority) {
            result.text = next.text;
            result.textPriority = next.textPriority;
        }
    }
    return result;
}

QPair<QSet<QMailFolderId>, QSet<QMailFolderId> > foldersFromKey(const QMailMessageKey &key)
{
    // Walked with a stack of its own that points into the key, as criteriaFromKey is.
    static const QList<QMailMessageKey> noSubKeys;
    struct Level
    {
        QMailKey::Combiner combiner;
        bool negated;
        const QList<QMailMessageKey> *subKeys;
        int next;
        QPair<FolderSet, FolderSet> result;
        bool seen;
    };
    std::vector<Level> levels;
    const auto enter = [&levels](const QMailMessageKey &entered) {
        QPair<FolderSet, FolderSet> result;
        // A negated key contributes to the opposite sets, for its arguments and sub-keys alike.
        FolderSet &target = entered.isNegated() ? result.second : result.first;
        FolderSet &otherSet = entered.isNegated() ? result.first : result.second;

        // The arguments of one key always add up, whatever the combiner; it only merges
        // sub-keys.
        for (const QMailMessageKey::ArgumentType &argument : entered.arguments()) {
            FolderSet *set = nullptr;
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
                set->unite(foldersOfAccount(qvariant_cast<QMailAccountId>(value)));
                break;
            case QMailMessageKey::AncestorFolderIds:
                set->unite(descendantsOf(qvariant_cast<QMailFolderId>(value)));
                break;
            default:
                break;
            }
        }

        // Only And and Or merge sub-keys; the sub-keys of any other combiner are not looked at.
        const QMailKey::Combiner combiner = entered.combiner();
        const bool merges = combiner == QMailKey::Or || combiner == QMailKey::And;
        const bool seen = !target.isEmpty() || !otherSet.isEmpty();
        levels.push_back(Level{combiner, entered.isNegated(), merges ? &entered.subKeys() : &noSubKeys, 0, result, seen});
    };

    enter(key);
    for (;;) {
        Level &level = levels.back();
        if (level.next < level.subKeys->size()) {
            const QMailMessageKey &subKey = level.subKeys->at(level.next++);
            enter(subKey);
            continue;
        }
        const QPair<FolderSet, FolderSet> sub = level.result;
        levels.pop_back();
        if (levels.empty())
            return sub;

        Level &parent = levels.back();
        // A negated key turns what its sub-keys include into exclusions, and the other way round.
        FolderSet &target = parent.negated ? parent.result.second : parent.result.first;
        FolderSet &otherSet = parent.negated ? parent.result.first : parent.result.second;
        if (parent.combiner == QMailKey::Or) {
            target.unite(sub.first);
            otherSet.unite(sub.second);
        } else if (!sub.first.isEmpty() || !sub.second.isEmpty()) {
            // And: both sets are intersected, the excluded one too, so a sub-key that only
            // excludes empties the inclusions gathered so far.
            if (!parent.seen) {
                target.unite(sub.first);
                otherSet.unite(sub.second);
                parent.seen = true;
            } else {
                target.intersect(sub.first);
                otherSet.intersect(sub.second);
            }
        }
    }
}
