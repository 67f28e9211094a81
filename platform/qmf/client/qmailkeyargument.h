#ifndef QMAILKEYARGUMENT_H
#define QMAILKEYARGUMENT_H

#include "qmailglobal.h"

#include <QVariant>
#include <QVariantList>

namespace QMailKey {

enum Comparator {
    LessThan = 0,
    LessThanEqual = 1,
    GreaterThan = 2,
    GreaterThanEqual = 3,
    Equal = 4,
    NotEqual = 5,
    Includes = 6,
    Excludes = 7,
    Present = 8,
    Absent = 9
};

enum Combiner {
    None = 0,
    And = 1,
    Or = 2
};

} // namespace QMailKey

// One condition of a key: a property, how it is compared, and the values compared against.
// Builders store one value; list builders store every element of the list.
template <typename PropertyType, typename ComparatorType = QMailKey::Comparator>
class QMailKeyArgument
{
public:
    typedef PropertyType Property;
    typedef ComparatorType Comparator;

    QMailKeyArgument()
        : property()
        , op(QMailKey::Equal)
    {
    }

    QMailKeyArgument(Property p, Comparator c, const QVariant &value)
        : property(p)
        , op(c)
        , valueList({value})
    {
    }

    QMailKeyArgument(const QVariantList &values, Property p, Comparator c)
        : property(p)
        , op(c)
        , valueList(values)
    {
    }

    bool operator==(const QMailKeyArgument &other) const
    {
        return property == other.property && op == other.op && valueList == other.valueList;
    }

    bool operator!=(const QMailKeyArgument &other) const { return !(*this == other); }

    Property property;
    Comparator op;
    QVariantList valueList;
};

// The shared body of a key tree (QMailMessageKey, QMailFolderKey, QMailAccountKey); defined
// inside the library.
template <typename Key>
class QMailKeyData;

#endif
