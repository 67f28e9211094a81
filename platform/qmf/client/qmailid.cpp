/*
 * Implements the store's id types through one macro, so that accounts, folders and messages behave
 * alike. An id wraps a single number, and comparing, ordering, hashing, printing and streaming all
 * work on that number alone. The conversion to QVariant wraps the id object itself rather than its
 * number, which keeps the kind of id recognisable afterwards. A member or operator added to the
 * macro also has to be declared for all three types in the header.
 */
#include "qmailid.h"

// The three id types differ only in their name; one definition serves all of them.
#define QMAILID_DEFINE(Type)                                                             \
    Type::Type()                                                                         \
        : m_value(0)                                                                     \
    {                                                                                    \
    }                                                                                    \
    Type::Type(quint64 value)                                                            \
        : m_value(value)                                                                 \
    {                                                                                    \
    }                                                                                    \
    Type::Type(const Type &other) = default;                                             \
    Type::~Type() = default;                                                             \
    Type &Type::operator=(const Type &other) = default;                                  \
    bool Type::isValid() const { return m_value != 0; }                                  \
    quint64 Type::toULongLong() const { return m_value; }                                \
    Type::operator QVariant() const { return QVariant::fromValue(*this); }               \
    bool Type::operator==(const Type &other) const { return m_value == other.m_value; }  \
    bool Type::operator!=(const Type &other) const { return m_value != other.m_value; }  \
    bool Type::operator<(const Type &other) const { return m_value < other.m_value; }    \
    uint qHash(const Type &id) { return qHash(id.toULongLong()); }                       \
    QDebug operator<<(QDebug debug, const Type &id)                                      \
    {                                                                                    \
        QDebugStateSaver saver(debug);                                                   \
        debug.nospace() << id.toULongLong();                                             \
        return debug;                                                                    \
    }                                                                                    \
    QDataStream &operator<<(QDataStream &stream, const Type &id)                         \
    {                                                                                    \
        return stream << id.toULongLong();                                               \
    }                                                                                    \
    QDataStream &operator>>(QDataStream &stream, Type &id)                               \
    {                                                                                    \
        quint64 value = 0;                                                               \
        stream >> value;                                                                 \
        id = Type(value);                                                                \
        return stream;                                                                   \
    }

// Each line expands to a full set of definitions, ending in a function body, so no semicolon
// follows. Streaming id 42 writes it as a 64-bit number with no mark of its kind, so the reader
// must know which type comes next. Reading starts from 0, so a stream that has run out yields an
// invalid id. The debug operator saves the stream's state because nospace() would otherwise stay
// in force for whatever the caller prints next.
QMAILID_DEFINE(QMailAccountId)
QMAILID_DEFINE(QMailFolderId)
QMAILID_DEFINE(QMailMessageId)
