#ifndef SERVICEACCOUNT_H
#define SERVICEACCOUNT_H

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailid.h>
#include <qmailstore.h>

// Adds an account to the store for the suites that build a service of their own: QMF's store
// warns when a service's account is not there. Its id is whatever the store hands out next, and
// a store that lives on (QMF's does, in its data directory) gives each run a later one: the suites
// build their expected daemon calls from the id returned. An invalid id when the store refuses.
// Header-only, since it serves the suites of both QMF builds.
inline QMailAccountId addServiceAccount()
{
    QMailAccount account;
    QMailAccountConfiguration config;
    if (!QMailStore::instance()->addAccount(&account, &config))
        return QMailAccountId();
    return account.id();
}

#endif
