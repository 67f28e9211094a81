#ifndef QMAILFOLDERFWD_H
#define QMAILFOLDERFWD_H

#include "qmailglobal.h"

class QMailFolder;

// Base of QMailFolder holding its enumerations, so that qmailaccount.h can name a standard
// folder without including qmailfolder.h. QMailFolder::InboxFolder is the portable spelling.
class QMF_EXPORT QMailFolderFwd
{
public:
    enum StandardFolder {
        InboxFolder = 1,
        OutboxFolder = 2,
        DraftsFolder = 3,
        SentFolder = 4,
        TrashFolder = 5,
        JunkFolder = 6
    };
};

#endif
