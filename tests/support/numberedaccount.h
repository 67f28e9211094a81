#ifndef NUMBEREDACCOUNT_H
#define NUMBEREDACCOUNT_H

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailid.h>
#include <qmailstore.h>

// Adds an account whose id is `number` to the store, for the suites that build a service of a
// fixed account number (their expected daemon calls spell it out): QMF's store warns when a
// service's account is not there. The store hands out ids in sequence, so fillers are added up to
// that number and removed again. An invalid id when the store has handed out the number already.
// Header-only, since it serves the suites of both QMF builds.
inline QMailAccountId addAccountNumbered(qulonglong number)
{
    QMailStore *store = QMailStore::instance();
    QMailAccountIdList fillers;
    QMailAccountId added;
    while (!added.isValid() || added.toULongLong() < number) {
        if (added.isValid())
            fillers.append(added);
        QMailAccount account;
        QMailAccountConfiguration config;
        if (!store->addAccount(&account, &config))
            break;
        added = account.id();
    }
    for (const QMailAccountId &filler : qAsConst(fillers))
        store->removeAccount(filler);
    if (added.toULongLong() == number)
        return added;
    if (added.isValid())
        store->removeAccount(added);
    return QMailAccountId();
}

#endif
