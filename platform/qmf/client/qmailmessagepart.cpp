/*
 * Keeps a part's location and streams locations as text: writing sends toString(true), and reading
 * builds a new location from that string.
 */
#include "qmailmessagepart.h"

QMailMessagePart::QMailMessagePart() = default;
QMailMessagePart::~QMailMessagePart() = default;

QMailMessagePart::Location QMailMessagePart::location() const
{
    return m_location;
}

void QMailMessagePart::setLocation(const Location &location)
{
    m_location = location;
}

QDataStream &operator<<(QDataStream &stream, const QMailMessagePartContainer::Location &location)
{
    return stream << location.toString(true);
}

QDataStream &operator>>(QDataStream &stream, QMailMessagePartContainer::Location &location)
{
    QString text;
    stream >> text;
    // The old value is replaced whole, not merged with the text.
    location = QMailMessagePartContainer::Location(text);
    return stream;
}
