#ifndef QMAILFOLDERSORTKEY_H
#define QMAILFOLDERSORTKEY_H

#include "qmailglobal.h"

#include <QMetaType>

// Only the empty sort key exists in the stand-in: the store returns query results in ascending
// id order, which is all the plugin relies on.
class QMailFolderSortKey
{
public:
    QMailFolderSortKey() = default;

    bool isEmpty() const { return true; }
    bool operator==(const QMailFolderSortKey &) const { return true; }
    bool operator!=(const QMailFolderSortKey &) const { return false; }
};

Q_DECLARE_METATYPE(QMailFolderSortKey)

#endif
