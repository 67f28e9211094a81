/*
 * Builds conditions on messages and joins them into trees. Each static builder pairs a property
 * with a comparator and a value and hands them to a shared template, which makes the key. The
 * operators merge or negate finished keys through the same template and return new ones, so the
 * operands stay as they were. Nothing is looked up here: a key only describes a condition, and it
 * can be compared, streamed or printed.
 */
#include "qmailmessagekey.h"

#include "qmailfolderkey.h"
#include "qmailkeyimpl_p.h"

namespace {

// The key class befriends this template, which is how its functions can reach the private d of a
// key.
typedef QMailKeyImpl<QMailMessageKey> Impl;
using QMailKeyComparators::of;

// A default message id as a variant. It is handed over for lists of folder ids, account ids and
// uids too, not only for message ids, because the key being built is in each case a key on
// messages.
QVariant invalidId()
{
    return QMailMessageId();
}

} // namespace

// Allocates a node even for the empty key, because the accessors below dereference d without a
// null check.
QMailMessageKey::QMailMessageKey()
    : d(new QMailKeyData<QMailMessageKey>)
{
}

// Copies share one node by reference count, so passing keys by value or keeping them in lists is
// cheap.
QMailMessageKey::QMailMessageKey(const QMailMessageKey &other) = default;
QMailMessageKey::~QMailMessageKey() = default;
QMailMessageKey &QMailMessageKey::operator=(const QMailMessageKey &other) = default;

bool QMailMessageKey::isEmpty() const
{
    return Impl::isEmpty(*this);
}

// Decided by comparing with a newly built non-matching key, not by a flag kept in the node.
bool QMailMessageKey::isNonMatching() const
{
    return *this == nonMatchingKey();
}

// Reports the flag of the top node only. A sub-key's own flag has to be read from that sub-key,
// and a negated single custom field shows up in its comparator instead.
bool QMailMessageKey::isNegated() const
{
    return d->negated;
}

// The reference points into this key's node, so do not hold it past the key's lifetime or across
// an assignment to the key.
const QList<QMailMessageKey::ArgumentType> &QMailMessageKey::arguments() const
{
    return d->arguments;
}

const QList<QMailMessageKey> &QMailMessageKey::subKeys() const
{
    return d->subKeys;
}

QMailKey::Combiner QMailMessageKey::combiner() const
{
    return d->combiner;
}

QMailMessageKey QMailMessageKey::operator~() const
{
    return Impl::negate(*this, invalidId());
}

QMailMessageKey QMailMessageKey::operator&(const QMailMessageKey &other) const
{
    return Impl::combine(*this, other, QMailKey::And);
}

QMailMessageKey QMailMessageKey::operator|(const QMailMessageKey &other) const
{
    return Impl::combine(*this, other, QMailKey::Or);
}

// The combined key is complete before it is assigned, so other may be this same object. The
// returned reference is const, so a further change cannot be chained onto it.
const QMailMessageKey &QMailMessageKey::operator&=(const QMailMessageKey &other)
{
    *this = *this & other;
    return *this;
}

const QMailMessageKey &QMailMessageKey::operator|=(const QMailMessageKey &other)
{
    *this = *this | other;
    return *this;
}

bool QMailMessageKey::operator==(const QMailMessageKey &other) const
{
    return Impl::equal(*this, other);
}

bool QMailMessageKey::operator!=(const QMailMessageKey &other) const
{
    return !Impl::equal(*this, other);
}

QMailMessageKey QMailMessageKey::nonMatchingKey()
{
    return Impl::nonMatching(invalidId());
}

// The overloads of of() accept the different comparator enums, so one argument builder serves
// equality, inclusion and relation tests alike.
QMailMessageKey QMailMessageKey::id(const QMailMessageId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Id, of(cmp), QVariant::fromValue(id));
}

// The ids are converted to variants first, and the comparator goes in unconverted, unlike in the
// single-value builders.
QMailMessageKey QMailMessageKey::id(const QMailMessageIdList &ids, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(Id, Impl::variants(ids), cmp, invalidId());
}

// Stored as a plain int, the same value type that the mask overload below uses.
QMailMessageKey QMailMessageKey::messageType(QMailMessageMetaDataFwd::MessageType type,
                                             QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Type, of(cmp), int(type));
}

// Or-ing two types yields an int and so selects this overload: Sms | Email is 4 | 8 = 12, which
// has a bit in common with either type. A message of type None is 0 and shares no bit with any
// mask.
QMailMessageKey QMailMessageKey::messageType(int typeMask, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(Type, of(cmp), typeMask);
}

QMailMessageKey QMailMessageKey::parentFolderId(const QMailFolderId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(ParentFolderId, of(cmp), QVariant::fromValue(id));
}

QMailMessageKey QMailMessageKey::parentFolderId(const QMailFolderIdList &ids,
                                                QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(ParentFolderId, Impl::variants(ids), cmp, invalidId());
}

// The folder key is kept whole and is not resolved to ids here, so building the condition needs no
// folder lookup. Wrapping it in a variant needs the complete type, hence the include of its
// header.
QMailMessageKey QMailMessageKey::parentFolderId(const QMailFolderKey &key, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(ParentFolderId, of(cmp), QVariant::fromValue(key));
}

QMailMessageKey QMailMessageKey::parentAccountId(const QMailAccountId &id, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(ParentAccountId, of(cmp), QVariant::fromValue(id));
}

QMailMessageKey QMailMessageKey::parentAccountId(const QMailAccountIdList &ids,
                                                 QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(ParentAccountId, Impl::variants(ids), cmp, invalidId());
}

// Even a single id takes an inclusion comparator, since the test is whether the folder is among a
// message's ancestors, of which there can be several.
QMailMessageKey QMailMessageKey::ancestorFolderIds(const QMailFolderId &id,
                                                   QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(AncestorFolderIds, of(cmp), QVariant::fromValue(id));
}

QMailMessageKey QMailMessageKey::ancestorFolderIds(const QMailFolderIdList &ids,
                                                   QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(AncestorFolderIds, Impl::variants(ids), cmp, invalidId());
}

QMailMessageKey QMailMessageKey::ancestorFolderIds(const QMailFolderKey &key,
                                                   QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(AncestorFolderIds, of(cmp), QVariant::fromValue(key));
}

QMailMessageKey QMailMessageKey::sender(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(Sender, of(cmp), value);
}

// The comparator has no default here, so a call with the text alone selects the equality overload.
// Recipients, subject and preview follow the same pattern.
QMailMessageKey QMailMessageKey::sender(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(Sender, of(cmp), value);
}

QMailMessageKey QMailMessageKey::recipients(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(Recipients, of(cmp), value);
}

QMailMessageKey QMailMessageKey::recipients(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(Recipients, of(cmp), value);
}

QMailMessageKey QMailMessageKey::subject(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(Subject, of(cmp), value);
}

QMailMessageKey QMailMessageKey::subject(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(Subject, of(cmp), value);
}

QMailMessageKey QMailMessageKey::preview(const QString &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(Preview, of(cmp), value);
}

QMailMessageKey QMailMessageKey::preview(const QString &value, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::text(Preview, of(cmp), value);
}

QMailMessageKey QMailMessageKey::timeStamp(const QDateTime &value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(TimeStamp, of(cmp), value);
}

// Tests one bound only. A time span takes two such keys, one for each end, joined with operator&.
QMailMessageKey QMailMessageKey::timeStamp(const QDateTime &value, QMailDataComparator::RelationComparator cmp)
{
    return Impl::argument(TimeStamp, of(cmp), value);
}

QMailMessageKey QMailMessageKey::receptionTimeStamp(const QDateTime &value,
                                                    QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(ReceptionTimeStamp, of(cmp), value);
}

QMailMessageKey QMailMessageKey::receptionTimeStamp(const QDateTime &value,
                                                    QMailDataComparator::RelationComparator cmp)
{
    return Impl::argument(ReceptionTimeStamp, of(cmp), value);
}

// One shared bit is enough: mask 6 includes a message with status 2, as 2 & 6 = 2. To require
// several bits, join one key per bit with operator&. A mask of 0 includes no message and excludes
// none.
QMailMessageKey QMailMessageKey::status(quint64 mask, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::argument(Status, of(cmp), mask);
}

// Every bit counts here, so value 2 does not match status 6 although bit 2 is set in it. To test a
// single flag, use the mask overload.
QMailMessageKey QMailMessageKey::status(quint64 value, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::argument(Status, of(cmp), value);
}

QMailMessageKey QMailMessageKey::serverUid(const QString &uid, QMailDataComparator::EqualityComparator cmp)
{
    return Impl::text(ServerUid, of(cmp), uid);
}

QMailMessageKey QMailMessageKey::serverUid(const QStringList &uids, QMailDataComparator::InclusionComparator cmp)
{
    return Impl::list(ServerUid, Impl::variants(uids), cmp, invalidId());
}

// Custom fields have builders of their own because the field's name has to travel inside the
// argument's value, next to the property and the comparator.
QMailMessageKey QMailMessageKey::customField(const QString &name, QMailDataComparator::PresenceComparator cmp)
{
    return Impl::customField(name, cmp);
}

QMailMessageKey QMailMessageKey::customField(const QString &name, const QString &value,
                                             QMailDataComparator::EqualityComparator cmp)
{
    return Impl::customField(name, value, cmp);
}

QDataStream &operator<<(QDataStream &stream, const QMailMessageKey &key)
{
    Impl::write(stream, key);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, QMailMessageKey &key)
{
    Impl::read(stream, key);
    return stream;
}

QDebug operator<<(QDebug debug, const QMailMessageKey &key)
{
    Impl::print(debug, "QMailMessageKey", key);
    return debug;
}
