#ifndef QMAILMESSAGESORTKEY_H
#define QMAILMESSAGESORTKEY_H

#include "qmailglobal.h"

#include <QMetaType>

// Only the empty sort key exists in the stand-in: the store returns query results in ascending
// id order, which is all the plugin relies on.
class QMailMessageSortKey
{
public:
    QMailMessageSortKey() = default;

    bool isEmpty() const { return true; }
    bool operator==(const QMailMessageSortKey &) const { return true; }
    bool operator!=(const QMailMessageSortKey &) const { return false; }
};

Q_DECLARE_METATYPE(QMailMessageSortKey)

#endif
