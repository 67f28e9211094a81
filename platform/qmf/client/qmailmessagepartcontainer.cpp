/*
 * Converts a part's address between its text forms and a message id with a list of part numbers.
 * The parsing constructor fills both members or neither, isValid() tells whether that worked, and
 * toString() writes the same forms back. The two members are also all that equality compares.
 */
#include "qmailmessagepartcontainer.h"

#include <QStringList>

QMailMessagePartContainer::Location::Location() = default;

QMailMessagePartContainer::Location::Location(const QString &description)
{
    QString indices = description;
    QMailMessageId messageId;
    // Splits at the first dash: "1234-1.2" gives id 1234 and indices "1.2". Text without a dash is
    // read whole as part numbers and leaves the id at its default.
    const int dash = description.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        bool ok = false;
        const quint64 number = description.left(dash).toULongLong(&ok);
        if (!ok)
            return;
        messageId = QMailMessageId(number);
        indices = description.mid(dash + 1);
    }

    QList<uint> parsed;
    // Empty pieces are kept, so "", "1234-" and "1..2" each yield an empty string that toUInt()
    // rejects.
    const QStringList numbers = indices.split(QLatin1Char('.'));
    for (const QString &number : numbers) {
        bool ok = false;
        const uint index = number.toUInt(&ok);
        // Part numbers count from 1; anything else makes the whole text unreadable.
        if (!ok || index == 0)
            return;
        parsed.append(index);
    }
    // Assigned only once everything has parsed, so an early return leaves a default, invalid
    // location and not a half-read one.
    m_messageId = messageId;
    m_indices = parsed;
}

QMailMessagePartContainer::Location::Location(const Location &other) = default;
QMailMessagePartContainer::Location::~Location() = default;
QMailMessagePartContainer::Location &QMailMessagePartContainer::Location::operator=(const Location &other) = default;

bool QMailMessagePartContainer::Location::operator==(const Location &other) const
{
    return m_messageId == other.m_messageId && m_indices == other.m_indices;
}

bool QMailMessagePartContainer::Location::operator!=(const Location &other) const
{
    return !(*this == other);
}

bool QMailMessagePartContainer::Location::isValid(bool extended) const
{
    // A location read from "1.2" passes only with extended false, until setContainingMessageId()
    // supplies a valid id.
    return !m_indices.isEmpty() && (!extended || m_messageId.isValid());
}

QMailMessageId QMailMessagePartContainer::Location::containingMessageId() const
{
    return m_messageId;
}

void QMailMessagePartContainer::Location::setContainingMessageId(const QMailMessageId &id)
{
    m_messageId = id;
}

QString QMailMessagePartContainer::Location::toString(bool extended) const
{
    QStringList numbers;
    for (uint index : m_indices)
        numbers.append(QString::number(index));
    const QString parts = numbers.join(QLatin1Char('.'));
    if (!extended)
        return parts;
    return QString::number(m_messageId.toULongLong()) + QLatin1Char('-') + parts;
}

QMailMessagePartContainer::QMailMessagePartContainer() = default;
QMailMessagePartContainer::~QMailMessagePartContainer() = default;
