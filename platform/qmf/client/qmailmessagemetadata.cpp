/*
 * Holds a message's metadata as plain values and defines the status flags. The flags get their
 * bits while the library loads, and the public references are bound to those constants. An object
 * starts out blank or is filled from the store by id, or by uid and account. After that, getters
 * and setters work on this object alone: no setter writes to the store or adjusts a related field.
 */
#include "qmailmessagemetadata.h"

#include "qmailstore.h"

namespace {

// Each status bit is a distinct single bit, handed out when the library is loaded. QMF's store
// numbers them itself, differently from one installation to the next, so the stand-in does not
// follow the declaration order either: code that leans on a bit's number fails here too.
int nextStatusBit = 0;

// Works because 13 and 64 have no common factor. The first calls give positions 10, 23, 36, 49 and
// 62, and the sixth gives 75 % 64 = 11. A 65th call would return the first bit again, so 64 flags
// is the limit.
quint64 allocateStatusBit()
{
    // An odd stride visits all 64 positions before it repeats one.
    const int position = (10 + 13 * nextStatusBit++) % 64;
    // The one is widened before the shift, as positions reach beyond the width of an int.
    return quint64(1) << position;
}

// These initialisers run from top to bottom, so a flag's bit depends on its place in the list.
// Inserting or moving a line renumbers the flags after it.
const quint64 incomingBit = allocateStatusBit();
const quint64 outgoingBit = allocateStatusBit();
const quint64 sentBit = allocateStatusBit();
const quint64 repliedBit = allocateStatusBit();
const quint64 repliedAllBit = allocateStatusBit();
const quint64 forwardedBit = allocateStatusBit();
const quint64 contentAvailableBit = allocateStatusBit();
const quint64 partialContentAvailableBit = allocateStatusBit();
const quint64 readBit = allocateStatusBit();
const quint64 removedBit = allocateStatusBit();
const quint64 readElsewhereBit = allocateStatusBit();
const quint64 newBit = allocateStatusBit();
const quint64 trashBit = allocateStatusBit();
const quint64 hasAttachmentsBit = allocateStatusBit();
const quint64 draftBit = allocateStatusBit();
const quint64 outboxBit = allocateStatusBit();
const quint64 junkBit = allocateStatusBit();
const quint64 localOnlyBit = allocateStatusBit();
const quint64 temporaryBit = allocateStatusBit();
const quint64 importantBit = allocateStatusBit();
const quint64 transmitFromExternalBit = allocateStatusBit();
// The 22nd call: 10 + 13 * 21 = 283, and 283 % 64 = 27.
const quint64 hasUnresolvedReferencesBit = allocateStatusBit();

} // namespace

// Each reference is an alias for a constant that is filled in during start-up. Static initialisers
// in other source files must not read the flags, because they may run earlier and still see 0.
const quint64 &QMailMessageMetaData::Incoming = incomingBit;
const quint64 &QMailMessageMetaData::Outgoing = outgoingBit;
const quint64 &QMailMessageMetaData::Sent = sentBit;
const quint64 &QMailMessageMetaData::Replied = repliedBit;
const quint64 &QMailMessageMetaData::RepliedAll = repliedAllBit;
const quint64 &QMailMessageMetaData::Forwarded = forwardedBit;
const quint64 &QMailMessageMetaData::ContentAvailable = contentAvailableBit;
const quint64 &QMailMessageMetaData::PartialContentAvailable = partialContentAvailableBit;
const quint64 &QMailMessageMetaData::Read = readBit;
const quint64 &QMailMessageMetaData::Removed = removedBit;
const quint64 &QMailMessageMetaData::ReadElsewhere = readElsewhereBit;
const quint64 &QMailMessageMetaData::New = newBit;
const quint64 &QMailMessageMetaData::Trash = trashBit;
const quint64 &QMailMessageMetaData::HasAttachments = hasAttachmentsBit;
const quint64 &QMailMessageMetaData::Draft = draftBit;
const quint64 &QMailMessageMetaData::Outbox = outboxBit;
const quint64 &QMailMessageMetaData::Junk = junkBit;
const quint64 &QMailMessageMetaData::LocalOnly = localOnlyBit;
const quint64 &QMailMessageMetaData::Temporary = temporaryBit;
const quint64 &QMailMessageMetaData::Important = importantBit;
const quint64 &QMailMessageMetaData::TransmitFromExternal = transmitFromExternalBit;
const quint64 &QMailMessageMetaData::HasUnresolvedReferences = hasUnresolvedReferencesBit;

// Only the built-in types need a value here; the other members have default constructors.
QMailMessageMetaData::QMailMessageMetaData()
    : m_messageType(None)
    , m_size(0)
    , m_status(0)
{
}

// Delegates first so that all members are initialised, then replaces them all with the store's
// copy. The constructor is not explicit, so passing an id where metadata is expected triggers a
// store lookup.
QMailMessageMetaData::QMailMessageMetaData(const QMailMessageId &id)
    : QMailMessageMetaData()
{
    *this = QMailStore::instance()->messageMetaData(id);
}

QMailMessageMetaData::QMailMessageMetaData(const QString &serverUid, const QMailAccountId &accountId)
    : QMailMessageMetaData()
{
    *this = QMailStore::instance()->messageMetaData(serverUid, accountId);
}

QMailMessageMetaData::~QMailMessageMetaData() = default;

QMailMessageId QMailMessageMetaData::id() const
{
    return m_id;
}

void QMailMessageMetaData::setId(const QMailMessageId &id)
{
    m_id = id;
}

QMailFolderId QMailMessageMetaData::parentFolderId() const
{
    return m_parentFolderId;
}

// Does not carry the old folder over to the previous-folder field. A caller that moves a message
// and wants to keep its origin has to set both.
void QMailMessageMetaData::setParentFolderId(const QMailFolderId &id)
{
    m_parentFolderId = id;
}

QMailFolderId QMailMessageMetaData::previousParentFolderId() const
{
    return m_previousParentFolderId;
}

void QMailMessageMetaData::setPreviousParentFolderId(const QMailFolderId &id)
{
    m_previousParentFolderId = id;
}

QMailAccountId QMailMessageMetaData::parentAccountId() const
{
    return m_parentAccountId;
}

void QMailMessageMetaData::setParentAccountId(const QMailAccountId &id)
{
    m_parentAccountId = id;
}

QMailMessageMetaData::MessageType QMailMessageMetaData::messageType() const
{
    return m_messageType;
}

void QMailMessageMetaData::setMessageType(MessageType type)
{
    m_messageType = type;
}

QString QMailMessageMetaData::subject() const
{
    return m_subject;
}

void QMailMessageMetaData::setSubject(const QString &subject)
{
    m_subject = subject;
}

QMailAddress QMailMessageMetaData::from() const
{
    return m_from;
}

void QMailMessageMetaData::setFrom(const QMailAddress &from)
{
    m_from = from;
}

QList<QMailAddress> QMailMessageMetaData::recipients() const
{
    return m_recipients;
}

void QMailMessageMetaData::setRecipients(const QList<QMailAddress> &recipients)
{
    m_recipients = recipients;
}

// Replaces the whole list with one entry and does not append. Even a default address leaves a list
// of length 1.
void QMailMessageMetaData::setRecipients(const QMailAddress &recipient)
{
    m_recipients = QList<QMailAddress>() << recipient;
}

QMailTimeStamp QMailMessageMetaData::date() const
{
    return m_date;
}

void QMailMessageMetaData::setDate(const QMailTimeStamp &date)
{
    m_date = date;
}

QMailTimeStamp QMailMessageMetaData::receivedDate() const
{
    return m_receivedDate;
}

void QMailMessageMetaData::setReceivedDate(const QMailTimeStamp &date)
{
    m_receivedDate = date;
}

QString QMailMessageMetaData::preview() const
{
    return m_preview;
}

void QMailMessageMetaData::setPreview(const QString &preview)
{
    m_preview = preview;
}

QString QMailMessageMetaData::serverUid() const
{
    return m_serverUid;
}

void QMailMessageMetaData::setServerUid(const QString &serverUid)
{
    m_serverUid = serverUid;
}

uint QMailMessageMetaData::size() const
{
    return m_size;
}

// Taken as given; it is not derived from the other fields.
void QMailMessageMetaData::setSize(uint size)
{
    m_size = size;
}

quint64 QMailMessageMetaData::status() const
{
    return m_status;
}

// Overwrites the whole word, so passing a single flag clears all the others. Use the two-argument
// overload to change one flag.
void QMailMessageMetaData::setStatus(quint64 newStatus)
{
    m_status = newStatus;
}

// Touches only the bits in the mask: status 5 with mask 2 set becomes 7, and status 5 with mask 4
// cleared becomes 1. Several flags can be or-ed into one mask.
void QMailMessageMetaData::setStatus(quint64 mask, bool set)
{
    if (set)
        m_status |= mask;
    else
        m_status &= ~mask;
}

// Looking up a missing name does not add it. A field stored with a null string gives the same
// result as a missing one; customFields() tells them apart.
QString QMailMessageMetaData::customField(const QString &name) const
{
    return m_customFields.value(name);
}

// An existing field of that name has its value replaced.
void QMailMessageMetaData::setCustomField(const QString &name, const QString &value)
{
    m_customFields.insert(name, value);
}

// Removing a name that is not there changes nothing.
void QMailMessageMetaData::removeCustomField(const QString &name)
{
    m_customFields.remove(name);
}

// Refers to this object's own map, so it shows later changes and must not outlive the object.
const QMap<QString, QString> &QMailMessageMetaData::customFields() const
{
    return m_customFields;
}
