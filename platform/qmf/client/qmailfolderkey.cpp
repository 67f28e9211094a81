/*
 * Builds conditions on folders and combines them into trees. The static builders turn a property,
 * a comparator and a value into a key with one argument, and the operators join or negate such
 * keys. The work is done by the shared template in qmailkeyimpl_p.h; the code here supplies the
 * folder property, the translated comparator and the invalid folder id. Nothing is evaluated here:
 * a key just describes a condition, which others read through arguments(), subKeys(), combiner()
 * and isNegated().
 */
#include "qmailfolderkey.h"

#include "qmailkeyimpl_p.h"

namespace {

typedef QMailKeyImpl<QMailFolderKey> Impl;
using QMailKeyComparators::of;

// The result is a QVariant through the id type's own conversion operator, so it carries the folder
// id meta-type and the value 0.
QVariant invalidId()
{
    return QMailFolderId();
}

} // namespace

// The data object is created even for an empty key, because the shared code dereferences d without
// a null check.
QMailFolderKey::QMailFolderKey()
    : d(new QMailKeyData<QMailFolderKey>)
{
}

// Defaulted here and not in the header, since copying or destroying the shared pointer needs the
// full definition of QMailKeyData.
QMailFolderKey::QMailFolderKey(const QMailFolderKey &other) = default;
QMailFolderKey::~QMailFolderKey() = default;
QMailFolderKey &QMailFolderKey::operator=(const QMailFolderKey &other) = default;

bool QMailFolderKey::isEmpty() const
{
    return Impl::isEmpty(*this);
}

// Compares the form of the key, not its meaning: two contradictory path conditions joined with &
// can match no folder, yet they are not recognised here.
bool QMailFolderKey::isNonMatching() const
{
    return *this == nonMatchingKey();
}

bool QMailFolderKey::isNegated() const
{
    return d->negated;
}

const QList<QMailFolderKey::ArgumentType> &QMailFolderKey::arguments() const
{
    return d->arguments;
}

const QList<QMailFolderKey> &QMailFolderKey::subKeys() const
{
    return d->subKeys;
}

QMailKey::Combiner QMailFolderKey::combiner() const
{
    return d->combiner;
}

// An empty key becomes the non-matching one. A lone custom field condition has its comparator
// swapped, for example Present to Absent; other keys keep their comparators and have the negated
// flag flipped.
QMailFolderKey QMailFolderKey::operator~() const
{
    return Impl::negate(*this, invalidId());
}

// Two plain conditions merge into one And node with two arguments. In (a | b) & c the left side is
// an Or node, so both sides become sub-keys instead.
QMailFolderKey QMailFolderKey::operator&(const QMailFolderKey &other) const
{
    return Impl::combine(*this, other, QMailKey::And);
}

// An empty key means everything, so joining it with another condition gives the empty key again. A
// loop that collects alternatives must not start from a default key.
QMailFolderKey QMailFolderKey::operator|(const QMailFolderKey &other) const
{
    return Impl::combine(*this, other, QMailKey::Or);
}

const QMailFolderKey &QMailFolderKey::operator&=(const QMailFolderKey &other)
{
    *this = *this & other;
    return *this;
}

const QMailFolderKey &QMailFolderKey::operator|=(const QMailFolderKey &other)
{
    *this = *this | other;
    return *this;
}

// Arguments are compared in order, so a & b and b & a are different keys.
bool QMailFolderKey::operator==(const QMailFolderKey &other) const
{
    return Impl::equal(*this, other);
}

bool QMailFolderKey::operator!=(const QMailFolderKey &other) const
{
    return !Impl::equal(*this, other);
}

QMailFolderKey QMailFolderKey::nonMatchingKey()
{
    return Impl::nonMatching(invalidId());
}

QMailFolderKey QMailFolderKey::id(const QMailFolderId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Id, of(cmp), QVariant::fromValue(id));
}

// An empty list gives the non-matching key for Includes and the empty key for Excludes. One id
// becomes Equal or NotEqual; duplicates are kept, so the same id twice still counts as two values.
QMailFolderKey QMailFolderKey::id(const QMailFolderIdList &ids, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(Id, Impl::variants(ids), cmp, invalidId());
}

QMailFolderKey QMailFolderKey::path(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(Path, of(cmp), value);
}

QMailFolderKey QMailFolderKey::path(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(Path, of(cmp), value);
}

QMailFolderKey QMailFolderKey::parentFolderId(const QMailFolderId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(ParentFolderId, of(cmp), QVariant::fromValue(id));
}

QMailFolderKey QMailFolderKey::parentFolderId(const QMailFolderIdList &ids,
                                              QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(ParentFolderId, Impl::variants(ids), cmp, invalidId());
}

// Stores Includes or Excludes even though there is one value. The list form turns a list of one
// into Equal or NotEqual, so readers of the key must handle both spellings.
QMailFolderKey QMailFolderKey::ancestorFolderIds(const QMailFolderId &id, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(AncestorFolderIds, of(cmp), QVariant::fromValue(id));
}

QMailFolderKey QMailFolderKey::ancestorFolderIds(const QMailFolderIdList &ids,
                                                 QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(AncestorFolderIds, Impl::variants(ids), cmp, invalidId());
}

QMailFolderKey QMailFolderKey::parentAccountId(const QMailAccountId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(ParentAccountId, of(cmp), QVariant::fromValue(id));
}

QMailFolderKey QMailFolderKey::parentAccountId(const QMailAccountIdList &ids,
                                               QMailDataComparator::InclusionComparator cmp)
{
    // The invalid id is a folder id even though the list holds account ids, because the
    // non-matching key tests the Id property of the folder.
    return Impl::list(ParentAccountId, Impl::variants(ids), cmp, invalidId());
}

QMailFolderKey QMailFolderKey::displayName(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(DisplayName, of(cmp), value);
}

QMailFolderKey QMailFolderKey::displayName(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(DisplayName, of(cmp), value);
}

QMailFolderKey QMailFolderKey::status(quint64 mask, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(Status, of(cmp), mask);
}

QMailFolderKey QMailFolderKey::status(quint64 value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Status, of(cmp), value);
}

QMailFolderKey QMailFolderKey::customField(const QString &name, QMailDataComparator::PresenceComparator cmp)
{
    return Impl::customField(name, cmp);
}

// Name and value travel together as a QStringList of two entries, while the presence form stores
// the name alone; the length tells them apart.
QMailFolderKey QMailFolderKey::customField(const QString &name, const QString &value,
                                             QMailDataComparator::EqualityComparator cmp)
{
    return Impl::customField(name, value, cmp);
}

QDataStream &operator<<(QDataStream &stream, const QMailFolderKey &key)
{
    Impl::write(stream, key);
    return stream;
}

// A failed or corrupt read leaves the empty key, which matches every folder. Check the stream's
// status before using the result.
QDataStream &operator>>(QDataStream &stream, QMailFolderKey &key)
{
    Impl::read(stream, key);
    return stream;
}

QDebug operator<<(QDebug debug, const QMailFolderKey &key)
{
    Impl::print(debug, "QMailFolderKey", key);
    return debug;
}
