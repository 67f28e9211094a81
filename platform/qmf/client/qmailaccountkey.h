/*
 * Declares the condition type used to select accounts. A key starts empty or comes from a static
 * factory, and is then combined with &, | and ~ into a tree that can be compared, streamed and
 * printed. Several factories are overloaded on the comparator's type, so the comparator, or its
 * default, decides how a value is read: as an exact value, as a mask or list, or as a mere test
 * for presence.
 */
#ifndef QMAILACCOUNTKEY_H
#define QMAILACCOUNTKEY_H

#include "qmaildatacomparator.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailkeyargument.h"
#include "qmailmessagefwd.h"

#include <QDataStream>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

// A condition on accounts, built and combined like QMailMessageKey.
class QMF_EXPORT QMailAccountKey
{
public:
    // Distinct powers of two, so that several properties fit into one Properties value: Name |
    // Status is 2 + 16 = 18. A new entry must take an unused bit.
    enum Property {
        Id = 1,
        Name = 2,
        MessageType = 4,
        FromAddress = 8,
        Status = 16,
        Custom = 32,
        LastSynchronized = 64,
        IconPath = 128
    };
    Q_DECLARE_FLAGS(Properties, Property)

    typedef QMailKeyArgument<QMailAccountKey::Property> ArgumentType;

    // A default-constructed key has its own data object, so accessors such as isNegated() can read
    // through d without a null check.
    QMailAccountKey();
    QMailAccountKey(const QMailAccountKey &other);
    virtual ~QMailAccountKey();
    QMailAccountKey &operator=(const QMailAccountKey &other);

    bool isEmpty() const;
    bool isNonMatching() const;
    bool isNegated() const;

    const QList<ArgumentType> &arguments() const;
    const QList<QMailAccountKey> &subKeys() const;
    QMailKey::Combiner combiner() const;

    QMailAccountKey operator~() const;
    QMailAccountKey operator&(const QMailAccountKey &other) const;
    QMailAccountKey operator|(const QMailAccountKey &other) const;
    // Returns a const reference, unlike the usual compound operators, so the result cannot be
    // modified further in the same expression.
    const QMailAccountKey &operator&=(const QMailAccountKey &other);
    const QMailAccountKey &operator|=(const QMailAccountKey &other);

    bool operator==(const QMailAccountKey &other) const;
    bool operator!=(const QMailAccountKey &other) const;

    static QMailAccountKey nonMatchingKey();

    static QMailAccountKey id(const QMailAccountId &id,
                              QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailAccountKey id(const QMailAccountIdList &ids,
                              QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailAccountKey name(const QString &value,
                                QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    // Has no default comparator: name(value) alone would otherwise be ambiguous. It means an exact
    // comparison, and inclusion has to be asked for.
    static QMailAccountKey name(const QString &value, QMailDataComparator::InclusionComparator cmp);

    static QMailAccountKey messageType(QMailMessageMetaDataFwd::MessageType type,
                                       QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    // Overload resolution tells the two apart by argument type: a MessageType value picks the
    // equality form, while an int mask picks this one.
    static QMailAccountKey messageType(int typeMask,
                                       QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    // With only one argument this overload is chosen, so status(flag) is an inclusion test.
    // Comparing the entire status word requires an explicit equality comparator.
    static QMailAccountKey status(quint64 mask,
                                  QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    static QMailAccountKey status(quint64 value, QMailDataComparator::EqualityComparator cmp);

    // With a name alone the condition concerns whether the field is present; adding a value
    // selects the overload below, which compares its content.
    static QMailAccountKey customField(const QString &name,
                                       QMailDataComparator::PresenceComparator cmp = QMailDataComparator::Present);
    static QMailAccountKey customField(const QString &name, const QString &value,
                                       QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);

private:
    // Befriends every instantiation of the template, which gives the implementation direct access
    // to d without widening the public interface.
    template <typename Key>
    friend class QMailKeyImpl;

    QSharedDataPointer<QMailKeyData<QMailAccountKey> > d;
};

// Makes Id | Status yield a typed Properties value; without it the enum operands would give a
// plain int.
Q_DECLARE_OPERATORS_FOR_FLAGS(QMailAccountKey::Properties)

QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailAccountKey &key);
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailAccountKey &key);
QMF_EXPORT QDebug operator<<(QDebug debug, const QMailAccountKey &key);

// Lets a key travel inside a QVariant, which requires the public default constructor, copy
// constructor and destructor.
Q_DECLARE_METATYPE(QMailAccountKey)

#endif
