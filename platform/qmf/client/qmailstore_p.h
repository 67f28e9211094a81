#ifndef QMAILSTORE_P_H
#define QMAILSTORE_P_H

#include "qmailglobal.h"

#include <QString>

// Not QMF API, for the message server library: what the store last had to say of a failed write
// to its data directory (a full disk, say), empty while its writes go well. QMF's Qt 5 server
// ends its text for ErrFileSystemFull with what its storage says.
QMF_EXPORT QString qmfStorageErrorMessage();

#endif
