/*
 * Builds a message either empty or by assigning the store's answer, found by id or uid, over a
 * default-constructed object.
 */
#include "qmailmessage.h"

#include "qmailstore.h"

QMailMessage::QMailMessage() = default;

QMailMessage::QMailMessage(const QMailMessageId &id)
{
    *this = QMailStore::instance()->message(id);
}

QMailMessage::QMailMessage(const QString &serverUid, const QMailAccountId &accountId)
{
    *this = QMailStore::instance()->message(serverUid, accountId);
}

QMailMessage::~QMailMessage() = default;
