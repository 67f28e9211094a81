#ifndef QMAILKEYIMPL_P_H
#define QMAILKEYIMPL_P_H

// Internal to the client library: the tree, the builder rules and the combination rules that
// QMailMessageKey, QMailFolderKey and QMailAccountKey share.

#include "qmaildatacomparator.h"
#include "qmailkeyargument.h"

#include <QDataStream>
#include <QDebug>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QVariant>

template <typename Key>
class QMailKeyImpl;

template <typename Key>
class QMailKeyData : public QSharedData
{
public:
    QMailKeyData() = default;
    QMailKeyData(const QMailKeyData &other) = default;
    // A client can nest keys as deep as it likes (a hundred thousand levels are a few megabytes);
    // if each level's destructor destroyed the next, the stack would run out long before. So the
    // levels that go with this one are taken apart here, one after another.
    ~QMailKeyData() { QMailKeyImpl<Key>::dismantle(subKeys); }
    QMailKeyData &operator=(const QMailKeyData &other) = default;

    QList<typename Key::ArgumentType> arguments;
    QList<Key> subKeys;
    QMailKey::Combiner combiner = QMailKey::None;
    bool negated = false;
};

namespace QMailKeyComparators {

inline QMailKey::Comparator of(QMailDataComparator::EqualityComparator cmp)
{
    return cmp == QMailDataComparator::Equal ? QMailKey::Equal : QMailKey::NotEqual;
}

inline QMailKey::Comparator of(QMailDataComparator::InclusionComparator cmp)
{
    return cmp == QMailDataComparator::Includes ? QMailKey::Includes : QMailKey::Excludes;
}

inline QMailKey::Comparator of(QMailDataComparator::PresenceComparator cmp)
{
    return cmp == QMailDataComparator::Present ? QMailKey::Present : QMailKey::Absent;
}

inline QMailKey::Comparator of(QMailDataComparator::RelationComparator cmp)
{
    switch (cmp) {
    case QMailDataComparator::LessThan:
        return QMailKey::LessThan;
    case QMailDataComparator::LessThanEqual:
        return QMailKey::LessThanEqual;
    case QMailDataComparator::GreaterThan:
        return QMailKey::GreaterThan;
    case QMailDataComparator::GreaterThanEqual:
        return QMailKey::GreaterThanEqual;
    }
    return QMailKey::LessThan;
}

// The comparator that means the opposite, or the same one when there is no exact opposite.
inline QMailKey::Comparator inverse(QMailKey::Comparator cmp, bool *invertible)
{
    *invertible = true;
    switch (cmp) {
    case QMailKey::Equal:
        return QMailKey::NotEqual;
    case QMailKey::NotEqual:
        return QMailKey::Equal;
    case QMailKey::Includes:
        return QMailKey::Excludes;
    case QMailKey::Excludes:
        return QMailKey::Includes;
    case QMailKey::Present:
        return QMailKey::Absent;
    case QMailKey::Absent:
        return QMailKey::Present;
    default:
        break;
    }
    *invertible = false;
    return cmp;
}

inline const char *name(QMailKey::Comparator cmp)
{
    static const char *const names[] = {"LessThan", "LessThanEqual", "GreaterThan", "GreaterThanEqual", "Equal",
                                        "NotEqual", "Includes", "Excludes", "Present", "Absent"};
    const int index = int(cmp);
    return index >= 0 && index < int(sizeof(names) / sizeof(names[0])) ? names[index] : "?";
}

inline const char *name(QMailKey::Combiner combiner)
{
    switch (combiner) {
    case QMailKey::None:
        return "None";
    case QMailKey::And:
        return "And";
    case QMailKey::Or:
        return "Or";
    }
    return "?";
}

} // namespace QMailKeyComparators

// Reaches into a key's data, so each key class befriends it. A key class provides the typedef
// ArgumentType, the enumerators Id and Custom, and a default constructor that makes the empty key.
template <typename Key>
class QMailKeyImpl
{
public:
    typedef typename Key::ArgumentType Argument;
    typedef typename Key::Property Property;

    static const QMailKeyData<Key> &data(const Key &key) { return *key.d; }

    // Empties the list without recursion: a sub-key that nobody else holds has its own sub-keys
    // moved out here before it goes, so every key dies with none left to destroy.
    static void dismantle(QList<Key> &subKeys)
    {
        QList<Key> pending;
        pending.swap(subKeys);
        while (!pending.isEmpty()) {
            Key key = pending.takeLast();
            if (key.d.constData()->ref.loadRelaxed() == 1 && !key.d.constData()->subKeys.isEmpty()) {
                // Held only here, so d-> does not copy.
                QList<Key> grandChildren;
                grandChildren.swap(key.d->subKeys);
                pending.append(grandChildren);
            }
        }
    }

    static Key make(const QList<Argument> &arguments, const QList<Key> &subKeys, QMailKey::Combiner combiner,
                    bool negated)
    {
        Key key;
        key.d->arguments = arguments;
        key.d->subKeys = subKeys;
        key.d->combiner = combiner;
        key.d->negated = negated;
        return key;
    }

    static Key argument(Property property, QMailKey::Comparator cmp, const QVariant &value)
    {
        return make({Argument(property, cmp, value)}, {}, QMailKey::None, false);
    }

    // Texts are stored non-null, so that a null and an empty text build the same key.
    static Key text(Property property, QMailKey::Comparator cmp, const QString &value)
    {
        return argument(property, cmp, value.isNull() ? QString(QLatin1String("")) : value);
    }

    // The non-matching key asks for the invalid id, which no stored object has.
    static Key nonMatching(const QVariant &invalidId)
    {
        return argument(Key::Id, QMailKey::Equal, invalidId);
    }

    // An empty list includes nothing and excludes nothing; one element is an (in)equality.
    static Key list(Property property, const QVariantList &values, QMailDataComparator::InclusionComparator cmp,
                    const QVariant &invalidId)
    {
        if (values.isEmpty())
            return cmp == QMailDataComparator::Includes ? nonMatching(invalidId) : Key();
        if (values.size() == 1) {
            return argument(property, cmp == QMailDataComparator::Includes ? QMailKey::Equal : QMailKey::NotEqual,
                            values.first());
        }
        return make({Argument(values, property, QMailKeyComparators::of(cmp))}, {}, QMailKey::None, false);
    }

    template <typename T>
    static QVariantList variants(const QList<T> &values)
    {
        QVariantList result;
        result.reserve(values.size());
        for (const T &value : values)
            result.append(QVariant::fromValue(value));
        return result;
    }

    static Key customField(const QString &name, QMailDataComparator::PresenceComparator cmp)
    {
        return argument(Key::Custom, QMailKeyComparators::of(cmp), QStringList{name});
    }

    static Key customField(const QString &name, const QString &value, QMailDataComparator::EqualityComparator cmp)
    {
        return argument(Key::Custom, QMailKeyComparators::of(cmp), QStringList{name, value});
    }

    static bool isEmpty(const Key &key)
    {
        const QMailKeyData<Key> &d = data(key);
        return d.arguments.isEmpty() && d.subKeys.isEmpty() && !d.negated;
    }

    static bool equal(const Key &a, const Key &b)
    {
        const QMailKeyData<Key> &x = data(a);
        const QMailKeyData<Key> &y = data(b);
        return &x == &y
            || (x.combiner == y.combiner && x.negated == y.negated && x.arguments == y.arguments
                && x.subKeys == y.subKeys);
    }

    // Empty means "everything", non-matching means "nothing"; both give way as logic dictates.
    // Otherwise the sides are flattened into one node when that keeps the meaning (neither side
    // negated, neither combined the other way), else they become the new node's two sub-keys.
    static Key combine(const Key &a, const Key &b, QMailKey::Combiner combiner)
    {
        if (combiner == QMailKey::And) {
            if (a.isEmpty() || b.isNonMatching())
                return b;
            if (b.isEmpty() || a.isNonMatching())
                return a;
        } else {
            if (a.isEmpty() || b.isNonMatching())
                return a;
            if (b.isEmpty() || a.isNonMatching())
                return b;
        }

        const QMailKey::Combiner other = combiner == QMailKey::And ? QMailKey::Or : QMailKey::And;
        const QMailKeyData<Key> &x = data(a);
        const QMailKeyData<Key> &y = data(b);
        if (!x.negated && !y.negated && x.combiner != other && y.combiner != other)
            return make(x.arguments + y.arguments, x.subKeys + y.subKeys, combiner, false);
        return make({}, {a, b}, combiner, false);
    }

    static Key negate(const Key &key, const QVariant &invalidId)
    {
        if (key.isEmpty())
            return nonMatching(invalidId);
        if (key.isNonMatching())
            return Key();

        const QMailKeyData<Key> &d = data(key);
        if (d.arguments.size() == 1 && d.subKeys.isEmpty() && d.arguments.first().property == Key::Custom) {
            bool invertible = false;
            const QMailKey::Comparator inverted = QMailKeyComparators::inverse(d.arguments.first().op, &invertible);
            if (invertible) {
                Argument argument = d.arguments.first();
                argument.op = inverted;
                return make({argument}, {}, d.combiner, d.negated);
            }
        }
        return make(d.arguments, d.subKeys, d.combiner, !d.negated);
    }

    static void write(QDataStream &stream, const Key &key)
    {
        const QMailKeyData<Key> &d = data(key);
        stream << qint32(d.combiner) << d.negated << qint32(d.arguments.size());
        for (const Argument &argument : d.arguments)
            stream << qint32(argument.property) << qint32(argument.op) << argument.valueList;
        stream << qint32(d.subKeys.size());
        for (const Key &subKey : d.subKeys)
            write(stream, subKey);
    }

    static void read(QDataStream &stream, Key &key)
    {
        qint32 combiner = 0;
        bool negated = false;
        qint32 count = 0;
        stream >> combiner >> negated >> count;
        QList<Argument> arguments;
        for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            qint32 property = 0;
            qint32 op = 0;
            QVariantList values;
            stream >> property >> op >> values;
            if (op < QMailKey::LessThan || op > QMailKey::Absent)
                stream.setStatus(QDataStream::ReadCorruptData);
            arguments.append(Argument(values, Property(property), QMailKey::Comparator(op)));
        }
        QList<Key> subKeys;
        stream >> count;
        for (qint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
            Key subKey;
            read(stream, subKey);
            subKeys.append(subKey);
        }
        if (combiner < QMailKey::None || combiner > QMailKey::Or)
            stream.setStatus(QDataStream::ReadCorruptData);
        key = stream.status() == QDataStream::Ok ? make(arguments, subKeys, QMailKey::Combiner(combiner), negated)
                                                 : Key();
    }

    static void print(QDebug &debug, const char *className, const Key &key)
    {
        QDebugStateSaver saver(debug);
        const QMailKeyData<Key> &d = data(key);
        debug.nospace() << className << '(';
        if (d.negated)
            debug << "Not ";
        debug << QMailKeyComparators::name(d.combiner);
        for (const Argument &argument : d.arguments) {
            debug << ", [" << int(argument.property) << ' ' << QMailKeyComparators::name(argument.op) << ' '
                  << argument.valueList << ']';
        }
        for (const Key &subKey : d.subKeys) {
            debug << ", ";
            print(debug, className, subKey);
        }
        debug << ')';
    }
};

#endif
