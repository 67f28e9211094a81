/*
 * Holds one mail account's settings in memory and gives each status flag its bit at run time. The
 * flag constants are computed by initialisers that run from top to bottom, and the public static
 * references are bound to them. An account starts out empty or is copied from QMailStore by id;
 * after that the setters change only this object, and nothing here writes back to the store.
 * Standard folders and custom fields differ in what clearing an entry does: an invalid folder id
 * removes the entry, while an empty custom value stays.
 */
#include "qmailaccount.h"

#include "qmailstore.h"

namespace {

// Each status bit is a distinct single bit, handed out when the library is loaded. QMF's store
// numbers them itself, differently from one installation to the next, so the stand-in does not
// follow the declaration order either: code that leans on a bit's number fails here too.
int nextStatusBit = 0;

// Each call uses up one position, so the result depends on how many calls came before it. C++ sets
// no order between the static initialisers of different source files, so one elsewhere that reads
// a flag too early can still see 0.
quint64 allocateStatusBit()
{
    // An odd stride visits all 64 positions before it repeats one.
    const int position = (3 + 13 * nextStatusBit++) % 64;
    // The shift needs the 64-bit operand: positions here go up to 57, and shifting a plain int
    // that far is undefined.
    return quint64(1) << position;
}

// The order of these lines decides the numbers. The first call gives position 3 (value 8), the
// second 16 (value 65536), and the sixth wraps round: 3 + 13 * 5 = 68, and 68 % 64 = 4. Inserting
// or moving a line renumbers the flags after it.
const quint64 synchronizationEnabledBit = allocateStatusBit();
const quint64 synchronizedBit = allocateStatusBit();
const quint64 appendSignatureBit = allocateStatusBit();
const quint64 userEditableBit = allocateStatusBit();
const quint64 userRemovableBit = allocateStatusBit();
const quint64 preferredSenderBit = allocateStatusBit();
const quint64 messageSourceBit = allocateStatusBit();
const quint64 canRetrieveBit = allocateStatusBit();
const quint64 messageSinkBit = allocateStatusBit();
const quint64 canTransmitBit = allocateStatusBit();
const quint64 enabledBit = allocateStatusBit();
const quint64 canReferenceExternalDataBit = allocateStatusBit();
const quint64 canTransmitViaReferenceBit = allocateStatusBit();
const quint64 canCreateFoldersBit = allocateStatusBit();
const quint64 useSmartReplyBit = allocateStatusBit();
const quint64 canSearchOnServerBit = allocateStatusBit();
const quint64 hasPersistentConnectionBit = allocateStatusBit();

} // namespace

const quint64 &QMailAccount::SynchronizationEnabled = synchronizationEnabledBit;
const quint64 &QMailAccount::Synchronized = synchronizedBit;
const quint64 &QMailAccount::AppendSignature = appendSignatureBit;
const quint64 &QMailAccount::UserEditable = userEditableBit;
const quint64 &QMailAccount::UserRemovable = userRemovableBit;
const quint64 &QMailAccount::PreferredSender = preferredSenderBit;
const quint64 &QMailAccount::MessageSource = messageSourceBit;
const quint64 &QMailAccount::CanRetrieve = canRetrieveBit;
const quint64 &QMailAccount::MessageSink = messageSinkBit;
const quint64 &QMailAccount::CanTransmit = canTransmitBit;
const quint64 &QMailAccount::Enabled = enabledBit;
const quint64 &QMailAccount::CanReferenceExternalData = canReferenceExternalDataBit;
const quint64 &QMailAccount::CanTransmitViaReference = canTransmitViaReferenceBit;
const quint64 &QMailAccount::CanCreateFolders = canCreateFoldersBit;
const quint64 &QMailAccount::UseSmartReply = useSmartReplyBit;
const quint64 &QMailAccount::CanSearchOnServer = canSearchOnServerBit;
const quint64 &QMailAccount::HasPersistentConnection = hasPersistentConnectionBit;

// The message type and the status are plain values that would otherwise start out indeterminate;
// the remaining members construct themselves.
QMailAccount::QMailAccount()
    : m_messageType(QMailMessageMetaDataFwd::None)
    , m_status(0)
{
}

// Delegates first so that the object is fully initialised, then overwrites every member with the
// store's copy.
QMailAccount::QMailAccount(const QMailAccountId &id)
    : QMailAccount()
{
    *this = QMailStore::instance()->account(id);
}

QMailAccount::~QMailAccount() = default;

QMailAccountId QMailAccount::id() const
{
    return m_id;
}

void QMailAccount::setId(const QMailAccountId &id)
{
    m_id = id;
}

QString QMailAccount::name() const
{
    return m_name;
}

void QMailAccount::setName(const QString &name)
{
    m_name = name;
}

QMailAddress QMailAccount::fromAddress() const
{
    return m_fromAddress;
}

void QMailAccount::setFromAddress(const QMailAddress &address)
{
    m_fromAddress = address;
}

QString QMailAccount::signature() const
{
    return m_signature;
}

void QMailAccount::setSignature(const QString &signature)
{
    m_signature = signature;
}

QMailMessageMetaDataFwd::MessageType QMailAccount::messageType() const
{
    return m_messageType;
}

void QMailAccount::setMessageType(QMailMessageMetaDataFwd::MessageType type)
{
    m_messageType = type;
}

// A folder that was not set yields a default-constructed id, because QMap::value() does not insert
// missing keys.
QMailFolderId QMailAccount::standardFolder(QMailFolderFwd::StandardFolder folder) const
{
    return m_standardFolders.value(folder);
}

// Passing an invalid id is the way to unset a folder. Removing the entry instead of storing the id
// keeps standardFolders() free of invalid ids.
void QMailAccount::setStandardFolder(QMailFolderFwd::StandardFolder folder, const QMailFolderId &folderId)
{
    if (folderId.isValid())
        m_standardFolders.insert(folder, folderId);
    else
        m_standardFolders.remove(folder);
}

const QMap<QMailFolderFwd::StandardFolder, QMailFolderId> &QMailAccount::standardFolders() const
{
    return m_standardFolders;
}

quint64 QMailAccount::status() const
{
    return m_status;
}

void QMailAccount::setStatus(quint64 newStatus)
{
    m_status = newStatus;
}

// Touches only the bits in mask. With SynchronizationEnabled and Synchronized set, the status is 8
// + 65536 = 65544; clearing Synchronized leaves 8. A mask of 0 changes nothing.
void QMailAccount::setStatus(quint64 mask, bool set)
{
    if (set)
        m_status |= mask;
    else
        m_status &= ~mask;
}

QString QMailAccount::customField(const QString &name) const
{
    return m_customFields.value(name);
}

// Replaces an earlier value of the same name. An empty value is kept as an entry, so
// customFields() still lists the name; use removeCustomField() to drop it.
void QMailAccount::setCustomField(const QString &name, const QString &value)
{
    m_customFields.insert(name, value);
}

void QMailAccount::removeCustomField(const QString &name)
{
    m_customFields.remove(name);
}

const QMap<QString, QString> &QMailAccount::customFields() const
{
    return m_customFields;
}
