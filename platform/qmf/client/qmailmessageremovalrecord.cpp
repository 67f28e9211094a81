/*
 * Keeps the account, server uid and folder of a removed message as values of its own, because the
 * message has left the store by the time the record is read. QMailStore fills a record through the
 * three-argument constructor while dropping messages, and later selects records by account, folder
 * or uid.
 */
#include "qmailmessageremovalrecord.h"

QMailMessageRemovalRecord::QMailMessageRemovalRecord() = default;

QMailMessageRemovalRecord::QMailMessageRemovalRecord(const QMailAccountId &parentAccountId, const QString &serverUid,
                                                     const QMailFolderId &parentFolderId)
    : m_parentAccountId(parentAccountId)
    , m_serverUid(serverUid)
    , m_parentFolderId(parentFolderId)
{
}

QMailAccountId QMailMessageRemovalRecord::parentAccountId() const
{
    return m_parentAccountId;
}

void QMailMessageRemovalRecord::setParentAccountId(const QMailAccountId &id)
{
    m_parentAccountId = id;
}

QString QMailMessageRemovalRecord::serverUid() const
{
    return m_serverUid;
}

void QMailMessageRemovalRecord::setServerUid(const QString &serverUid)
{
    m_serverUid = serverUid;
}

QMailFolderId QMailMessageRemovalRecord::parentFolderId() const
{
    return m_parentFolderId;
}

void QMailMessageRemovalRecord::setParentFolderId(const QMailFolderId &id)
{
    m_parentFolderId = id;
}

bool QMailMessageRemovalRecord::operator==(const QMailMessageRemovalRecord &other) const
{
    // Records that differ only in folder are unequal, although a purge by account and uid drops
    // both.
    return m_parentAccountId == other.m_parentAccountId && m_serverUid == other.m_serverUid
        && m_parentFolderId == other.m_parentFolderId;
}

bool QMailMessageRemovalRecord::operator!=(const QMailMessageRemovalRecord &other) const
{
    return !(*this == other);
}
