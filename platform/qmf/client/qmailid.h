/*
 * Declares separate id types for accounts, folders and messages, with the lists and operators that
 * let them be stored, sorted, hashed and streamed. They share no base class, so code that handles
 * all kinds has to be a template or go through QVariant. An id is a plain value: holding one
 * neither keeps the object alive nor shows that it still exists.
 */
#ifndef QMAILID_H
#define QMAILID_H

#include "qmailglobal.h"

#include <QDataStream>
#include <QDebug>
#include <QList>
#include <QMetaType>
#include <QVariant>

// Store identifiers: a quint64 assigned by QMailStore, 0 meaning "no such object". Each kind is
// its own type, so an account id can never be passed where a folder id is expected, and each
// converts to a QVariant of its own meta-type (qvariant_cast of a QVariant holding anything
// else yields an invalid id).

class QMF_EXPORT QMailAccountId
{
public:
    // Makes the invalid id, with value 0.
    QMailAccountId();
    // Explicit, so a bare number is not silently taken for an id.
    explicit QMailAccountId(quint64 value);
    QMailAccountId(const QMailAccountId &other);
    virtual ~QMailAccountId();
    QMailAccountId &operator=(const QMailAccountId &other);

    // Tests just for a value other than 0 and does not ask the store.
    bool isValid() const;
    quint64 toULongLong() const;
    // Implicit, so an id can be returned or passed where a QVariant is expected.
    operator QVariant() const;

    bool operator==(const QMailAccountId &other) const;
    bool operator!=(const QMailAccountId &other) const;
    bool operator<(const QMailAccountId &other) const;

private:
    quint64 m_value;
};

class QMF_EXPORT QMailFolderId
{
public:
    QMailFolderId();
    explicit QMailFolderId(quint64 value);
    QMailFolderId(const QMailFolderId &other);
    virtual ~QMailFolderId();
    QMailFolderId &operator=(const QMailFolderId &other);

    bool isValid() const;
    quint64 toULongLong() const;
    operator QVariant() const;

    bool operator==(const QMailFolderId &other) const;
    bool operator!=(const QMailFolderId &other) const;
    // Orders by number, which is what QMap keys and sorting need.
    bool operator<(const QMailFolderId &other) const;

private:
    quint64 m_value;
};

class QMF_EXPORT QMailMessageId
{
public:
    QMailMessageId();
    explicit QMailMessageId(quint64 value);
    QMailMessageId(const QMailMessageId &other);
    virtual ~QMailMessageId();
    QMailMessageId &operator=(const QMailMessageId &other);

    bool isValid() const;
    quint64 toULongLong() const;
    operator QVariant() const;

    bool operator==(const QMailMessageId &other) const;
    bool operator!=(const QMailMessageId &other) const;
    bool operator<(const QMailMessageId &other) const;

private:
    quint64 m_value;
};

// An empty list is a meaningful argument to the key builders: including none of the ids matches
// nothing, and excluding none matches everything.
typedef QList<QMailAccountId> QMailAccountIdList;
typedef QList<QMailFolderId> QMailFolderIdList;
typedef QList<QMailMessageId> QMailMessageIdList;

// Lets ids serve as QSet members and QHash keys; it hashes the same number that operator==
// compares, so equal ids hash alike.
QMF_EXPORT uint qHash(const QMailAccountId &id);
QMF_EXPORT uint qHash(const QMailFolderId &id);
QMF_EXPORT uint qHash(const QMailMessageId &id);

// QDebug prints the bare number.
QMF_EXPORT QDebug operator<<(QDebug debug, const QMailAccountId &id);
QMF_EXPORT QDebug operator<<(QDebug debug, const QMailFolderId &id);
QMF_EXPORT QDebug operator<<(QDebug debug, const QMailMessageId &id);

QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailAccountId &id);
// Overwrites the id even when the stream fails, leaving it invalid.
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailAccountId &id);
QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailFolderId &id);
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailFolderId &id);
QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailMessageId &id);
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailMessageId &id);

// QVariant::fromValue() needs these declarations before it is used with a type, so they stand next
// to the types instead of in the source files.
Q_DECLARE_METATYPE(QMailAccountId)
Q_DECLARE_METATYPE(QMailFolderId)
Q_DECLARE_METATYPE(QMailMessageId)
Q_DECLARE_METATYPE(QMailAccountIdList)
Q_DECLARE_METATYPE(QMailFolderIdList)
Q_DECLARE_METATYPE(QMailMessageIdList)

#endif
