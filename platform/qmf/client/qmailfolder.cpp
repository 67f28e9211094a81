/*
 * Keeps a mail folder's details as plain values in memory and hands out the bits that its status
 * word is built from. The bits are computed by static initializers, and the public constants are
 * references to them. A folder is filled in through its setters or copied whole out of the store
 * by id; the setters change just this object and write nothing back to the store.
 */
#include "qmailfolder.h"

#include "qmailstore.h"

namespace {

// Each status bit is a distinct single bit, handed out when the library is loaded. QMF's store
// numbers them itself, differently from one installation to the next, so the stand-in does not
// follow the declaration order either: code that leans on a bit's number fails here too.
int nextStatusBit = 0;

// Call number n, counted from 0, gives position (7 + 13 * n) % 64: the first call gives 7, the
// second 20, and the sixth wraps from 72 to 8. 13 shares no factor with 64, so a repeat comes only
// at the 65th call.
quint64 allocateStatusBit()
{
    // An odd stride visits all 64 positions before it repeats one.
    const int position = (7 + 13 * nextStatusBit++) % 64;
    // The 1 is widened before the shift because an int could not hold positions such as 59, which
    // the fifth call produces.
    return quint64(1) << position;
}

// Initializers in one source file run from top to bottom, so the order of these lines decides the
// numbers. This bit gets position 7; a new line above it would move it and the ones below.
const quint64 synchronizationEnabledBit = allocateStatusBit();
const quint64 synchronizedBit = allocateStatusBit();
const quint64 partialContentBit = allocateStatusBit();
const quint64 removedBit = allocateStatusBit();
const quint64 incomingBit = allocateStatusBit();
const quint64 outgoingBit = allocateStatusBit();
const quint64 sentBit = allocateStatusBit();
const quint64 trashBit = allocateStatusBit();
const quint64 draftsBit = allocateStatusBit();
const quint64 junkBit = allocateStatusBit();
const quint64 childCreationPermittedBit = allocateStatusBit();
const quint64 renamePermittedBit = allocateStatusBit();
const quint64 deletionPermittedBit = allocateStatusBit();
const quint64 nonMailBit = allocateStatusBit();
const quint64 messagesPermittedBit = allocateStatusBit();
const quint64 readOnlyBit = allocateStatusBit();
const quint64 favouriteBit = allocateStatusBit();

} // namespace

// The references bind to the constants above, whose values read as 0 until their initializers have
// run. Static initializers in other source files must not count on the bits yet.
const quint64 &QMailFolder::SynchronizationEnabled = synchronizationEnabledBit;
const quint64 &QMailFolder::Synchronized = synchronizedBit;
const quint64 &QMailFolder::PartialContent = partialContentBit;
const quint64 &QMailFolder::Removed = removedBit;
const quint64 &QMailFolder::Incoming = incomingBit;
const quint64 &QMailFolder::Outgoing = outgoingBit;
const quint64 &QMailFolder::Sent = sentBit;
const quint64 &QMailFolder::Trash = trashBit;
const quint64 &QMailFolder::Drafts = draftsBit;
const quint64 &QMailFolder::Junk = junkBit;
const quint64 &QMailFolder::ChildCreationPermitted = childCreationPermittedBit;
const quint64 &QMailFolder::RenamePermitted = renamePermittedBit;
const quint64 &QMailFolder::DeletionPermitted = deletionPermittedBit;
const quint64 &QMailFolder::NonMail = nonMailBit;
const quint64 &QMailFolder::MessagesPermitted = messagesPermittedBit;
const quint64 &QMailFolder::ReadOnly = readOnlyBit;
const quint64 &QMailFolder::Favourite = favouriteBit;

QMailFolder::QMailFolder()
    : m_status(0)
    , m_serverCount(0)
    , m_serverUnreadCount(0)
    , m_serverUndiscoveredCount(0)
{
}

// Delegating zeroes the status and the counts first. The id stays invalid until setId() is called.
QMailFolder::QMailFolder(const QString &name, const QMailFolderId &parentFolderId, const QMailAccountId &parentAccountId)
    : QMailFolder()
{
    m_path = name;
    m_parentFolderId = parentFolderId;
    m_parentAccountId = parentAccountId;
}

// The delegated constructor gives the numbers defined values before the whole object, id included,
// is overwritten by the store's copy.
QMailFolder::QMailFolder(const QMailFolderId &id)
    : QMailFolder()
{
    *this = QMailStore::instance()->folder(id);
}

QMailFolder::~QMailFolder() = default;

QMailFolderId QMailFolder::id() const
{
    return m_id;
}

void QMailFolder::setId(const QMailFolderId &id)
{
    m_id = id;
}

QString QMailFolder::path() const
{
    return m_path;
}

void QMailFolder::setPath(const QString &path)
{
    m_path = path;
}

// The test is for emptiness, so a null and an empty display name both fall back to the path, and
// the result then follows later calls of setPath().
QString QMailFolder::displayName() const
{
    return m_displayName.isEmpty() ? m_path : m_displayName;
}

void QMailFolder::setDisplayName(const QString &name)
{
    m_displayName = name;
}

QMailFolderId QMailFolder::parentFolderId() const
{
    return m_parentFolderId;
}

void QMailFolder::setParentFolderId(const QMailFolderId &id)
{
    m_parentFolderId = id;
}

QMailAccountId QMailFolder::parentAccountId() const
{
    return m_parentAccountId;
}

void QMailFolder::setParentAccountId(const QMailAccountId &id)
{
    m_parentAccountId = id;
}

quint64 QMailFolder::status() const
{
    return m_status;
}

void QMailFolder::setStatus(quint64 newStatus)
{
    m_status = newStatus;
}

// Changes just the bits in the mask. With bits 7 and 20 set (0x100080), mask 0x80 and false leave
// 0x100000; a mask of 0 changes nothing.
void QMailFolder::setStatus(quint64 mask, bool set)
{
    if (set)
        m_status |= mask;
    else
        m_status &= ~mask;
}

uint QMailFolder::serverCount() const
{
    return m_serverCount;
}

void QMailFolder::setServerCount(uint count)
{
    m_serverCount = count;
}

uint QMailFolder::serverUnreadCount() const
{
    return m_serverUnreadCount;
}

void QMailFolder::setServerUnreadCount(uint count)
{
    m_serverUnreadCount = count;
}

uint QMailFolder::serverUndiscoveredCount() const
{
    return m_serverUndiscoveredCount;
}

void QMailFolder::setServerUndiscoveredCount(uint count)
{
    m_serverUndiscoveredCount = count;
}

// An absent field and one stored with a null value look alike here; customFields().contains()
// tells them apart.
QString QMailFolder::customField(const QString &name) const
{
    return m_customFields.value(name);
}

// Setting a name that already exists replaces its value.
void QMailFolder::setCustomField(const QString &name, const QString &value)
{
    m_customFields.insert(name, value);
}

void QMailFolder::removeCustomField(const QString &name)
{
    m_customFields.remove(name);
}

const QMap<QString, QString> &QMailFolder::customFields() const
{
    return m_customFields;
}
