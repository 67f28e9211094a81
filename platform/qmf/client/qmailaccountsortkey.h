#ifndef QMAILACCOUNTSORTKEY_H
#define QMAILACCOUNTSORTKEY_H

#include "qmailglobal.h"

#include <QMetaType>

// Only the empty sort key exists in the stand-in: the store returns query results in ascending
// id order, which is all the plugin relies on.
class QMailAccountSortKey
{
public:
    QMailAccountSortKey() = default;

    bool isEmpty() const { return true; }
    bool operator==(const QMailAccountSortKey &) const { return true; }
    bool operator!=(const QMailAccountSortKey &) const { return false; }
};

Q_DECLARE_METATYPE(QMailAccountSortKey)

#endif
