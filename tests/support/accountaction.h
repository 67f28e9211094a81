#ifndef ACCOUNTACTION_H
#define ACCOUNTACTION_H

// Header-only, like serviceaccount.h: it needs QMF, which the rest of the support library does not.

#include <qmailid.h>
#include <qmailserviceaction.h>

// A retrieval of the whole account, for tests that need some action on the account and do not care
// which. The message list of no particular folder reaches the source unchanged on every QMF line;
// retrieveAll, which these tests used before, is gone from the current line's client API.
inline void startAccountAction(QMailRetrievalAction &action, const QMailAccountId &account)
{
    action.retrieveMessageList(account, QMailFolderId());
}

#endif
