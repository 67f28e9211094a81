/*
 * Builds and combines search conditions on accounts, leaving the work to the QMailKeyImpl template
 * instantiated for this key type. The static factories turn a property, a comparator and a value
 * into a key; the operators join or negate keys into new ones, and the accessors expose the
 * resulting tree of arguments and sub-keys. The key's data sits behind a shared pointer, so
 * copying a key is cheap. The account-specific parts are the property names, the value types and
 * the invalid id passed to the template.
 */
#include "qmailaccountkey.h"

#include "qmailkeyimpl_p.h"

namespace {

typedef QMailKeyImpl<QMailAccountKey> Impl;
using QMailKeyComparators::of;

// The template is told what an invalid id looks like for this key type. Negation, the non-matching
// key and id lists all take it from here, so they agree on the same value.
QVariant invalidId()
{
    return QMailAccountId();
}

} // namespace

QMailAccountKey::QMailAccountKey()
    : d(new QMailKeyData<QMailAccountKey>)
{
}

QMailAccountKey::QMailAccountKey(const QMailAccountKey &other) = default;
QMailAccountKey::~QMailAccountKey() = default;
QMailAccountKey &QMailAccountKey::operator=(const QMailAccountKey &other) = default;

bool QMailAccountKey::isEmpty() const
{
    return Impl::isEmpty(*this);
}

// Builds a fresh non-matching key and compares with it, so the answer follows nonMatchingKey() and
// operator== and needs no flag of its own.
bool QMailAccountKey::isNonMatching() const
{
    return *this == nonMatchingKey();
}

bool QMailAccountKey::isNegated() const
{
    return d->negated;
}

// The reference points into the shared data. It goes stale once this key is assigned or destroyed
// and no other copy holds that data, so do not keep it from a temporary key.
const QList<QMailAccountKey::ArgumentType> &QMailAccountKey::arguments() const
{
    return d->arguments;
}

const QList<QMailAccountKey> &QMailAccountKey::subKeys() const
{
    return d->subKeys;
}

QMailKey::Combiner QMailAccountKey::combiner() const
{
    return d->combiner;
}

// Returns a new key and leaves this one unchanged, as do the & and | operators.
QMailAccountKey QMailAccountKey::operator~() const
{
    return Impl::negate(*this, invalidId());
}

QMailAccountKey QMailAccountKey::operator&(const QMailAccountKey &other) const
{
    return Impl::combine(*this, other, QMailKey::And);
}

QMailAccountKey QMailAccountKey::operator|(const QMailAccountKey &other) const
{
    return Impl::combine(*this, other, QMailKey::Or);
}

// The combined key is complete before it is assigned, so key &= key works, and copies made earlier
// keep their old condition.
const QMailAccountKey &QMailAccountKey::operator&=(const QMailAccountKey &other)
{
    *this = *this & other;
    return *this;
}

const QMailAccountKey &QMailAccountKey::operator|=(const QMailAccountKey &other)
{
    *this = *this | other;
    return *this;
}

bool QMailAccountKey::operator==(const QMailAccountKey &other) const
{
    return Impl::equal(*this, other);
}

bool QMailAccountKey::operator!=(const QMailAccountKey &other) const
{
    return !Impl::equal(*this, other);
}

QMailAccountKey QMailAccountKey::nonMatchingKey()
{
    return Impl::nonMatching(invalidId());
}

QMailAccountKey QMailAccountKey::id(const QMailAccountId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Id, of(cmp), QVariant::fromValue(id));
}

// Takes the whole list as one condition. The ids are converted to variants first, and the invalid
// id goes along as the template's extra argument.
QMailAccountKey QMailAccountKey::id(const QMailAccountIdList &ids, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(Id, Impl::variants(ids), cmp, invalidId());
}

QMailAccountKey QMailAccountKey::name(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(Name, of(cmp), value);
}

QMailAccountKey QMailAccountKey::name(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(Name, of(cmp), value);
}

// The enum is stored as an int, the same type the mask overload stores, so both produce arguments
// with the same kind of value.
QMailAccountKey QMailAccountKey::messageType(QMailMessageMetaDataFwd::MessageType type,
                                             QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(MessageType, of(cmp), int(type));
}

QMailAccountKey QMailAccountKey::messageType(int typeMask, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(MessageType, of(cmp), typeMask);
}

// The mask is passed on as a 64-bit number. For example, SynchronizationEnabled | Synchronized
// arrives as 8 + 65536 = 65544.
QMailAccountKey QMailAccountKey::status(quint64 mask, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(Status, of(cmp), mask);
}

QMailAccountKey QMailAccountKey::status(quint64 value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Status, of(cmp), value);
}

QMailAccountKey QMailAccountKey::customField(const QString &name, QMailDataComparator::PresenceComparator cmp)
{
    return Impl::customField(name, cmp);
}

QMailAccountKey QMailAccountKey::customField(const QString &name, const QString &value,
                                             QMailDataComparator::EqualityComparator cmp)
{
    return Impl::customField(name, value, cmp);
}

QDataStream &operator<<(QDataStream &stream, const QMailAccountKey &key)
{
    Impl::write(stream, key);
    return stream;
}

// Overwrites the key passed in. Reading relies on the layout that Impl::write() produces, so the
// two have to change together.
QDataStream &operator>>(QDataStream &stream, QMailAccountKey &key)
{
    Impl::read(stream, key);
    return stream;
}

QDebug operator<<(QDebug debug, const QMailAccountKey &key)
{
    Impl::print(debug, "QMailAccountKey", key);
    return debug;
}
