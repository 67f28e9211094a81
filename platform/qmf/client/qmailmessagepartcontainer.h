#ifndef QMAILMESSAGEPARTCONTAINER_H
#define QMAILMESSAGEPARTCONTAINER_H

#include "qmailglobal.h"
#include "qmailid.h"

#include <QList>
#include <QString>

// Something that holds message parts. Only the part addressing (Location) is modelled: the
// plugin names parts to the daemon by their location text and never touches content.
class QMF_EXPORT QMailMessagePartContainer
{
public:
    // Where a part sits in its message: the 1-based part numbers along the nesting path, and the
    // message that contains it. Text forms: "1.2" (part numbers alone) and "1234-1.2" (the
    // decimal message id, "-", then the part numbers).
    class QMF_EXPORT Location
    {
    public:
        Location();
        // Reads either text form; anything else gives an invalid location.
        Location(const QString &description);
        Location(const Location &other);
        ~Location();
        Location &operator=(const Location &other);

        bool operator==(const Location &other) const;
        bool operator!=(const Location &other) const;

        // Extended: the containing message id must be valid as well as the part numbers.
        bool isValid(bool extended = true) const;

        QMailMessageId containingMessageId() const;
        void setContainingMessageId(const QMailMessageId &id);

        QString toString(bool extended) const;

    private:
        QMailMessageId m_messageId;
        QList<uint> m_indices;
    };

    QMailMessagePartContainer();
    virtual ~QMailMessagePartContainer();
};

#endif
