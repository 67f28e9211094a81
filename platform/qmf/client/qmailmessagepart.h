/*
 * Adds to a part container the part's own location, and declares the stream operators and
 * meta-type that let such a location pass through a QDataStream or a QVariant.
 */
#ifndef QMAILMESSAGEPART_H
#define QMAILMESSAGEPART_H

#include "qmailglobal.h"
#include "qmailmessagepartcontainer.h"

#include <QDataStream>
#include <QMetaType>

// QMailMessagePart::Location is QMailMessagePartContainer::Location.
class QMF_EXPORT QMailMessagePart : public QMailMessagePartContainer
{
public:
    QMailMessagePart();
    ~QMailMessagePart() override;

    Location location() const;
    void setLocation(const Location &location);

private:
    Location m_location;
};

// Streamed as the extended text form.
QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailMessagePartContainer::Location &location);
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailMessagePartContainer::Location &location);

// The declaration has to stand at global scope, outside the class that nests the type.
Q_DECLARE_METATYPE(QMailMessagePartContainer::Location)

#endif
