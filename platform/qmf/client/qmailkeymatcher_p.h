#ifndef QMAILKEYMATCHER_P_H
#define QMAILKEYMATCHER_P_H

// Internal to the client library: decides whether a stored object matches a key.

#include "qmailaccount.h"
#include "qmailaccountkey.h"
#include "qmailfolder.h"
#include "qmailfolderkey.h"
#include "qmailmessagekey.h"
#include "qmailmessagemetadata.h"

#include <QHash>
#include <QMap>
#include <QSet>

// Evaluates keys for the in-memory store. It needs the folders to follow a folder's ancestry.
//
// A node matches when its arguments and sub-keys all match (And, and None, which a node holding
// a single argument has) or when any of them does (Or), inverted when the node is negated; the
// empty key matches everything. Texts compare case-sensitively for Equal and as
// case-insensitive substrings for Includes. Properties that the store does not evaluate match
// nothing and cause one warning per property.
class QMailKeyMatcher
{
public:
    explicit QMailKeyMatcher(const QMap<quint64, QMailFolder> &folders);

    bool matches(const QMailMessageKey &key, const QMailMessageMetaData &message) const;
    bool matches(const QMailFolderKey &key, const QMailFolder &folder) const;
    bool matches(const QMailAccountKey &key, const QMailAccount &account) const;

private:
    bool matchesArgument(const QMailMessageKey::ArgumentType &argument, const QMailMessageMetaData &message) const;
    bool matchesArgument(const QMailFolderKey::ArgumentType &argument, const QMailFolder &folder) const;
    bool matchesArgument(const QMailAccountKey::ArgumentType &argument, const QMailAccount &account) const;

    // A folder key in place of folder ids (a sub-query, as parentFolderId(QMailFolderKey) builds
    // it), and whether one of the stored folders among ids matches it.
    static bool isFolderQuery(const QVariantList &values);
    bool matchesFolderQuery(const QVariant &value, const QMailFolderIdList &ids) const;

    // The folder itself, its parent, its parent's parent, and so on.
    QMailFolderIdList ancestry(const QMailFolderId &folderId) const;

    // An id against a long list of ids, through a set made once per list and matcher.
    template <typename Id>
    bool matchesListedId(QMailKey::Comparator op, const QVariantList &values, const Id &id) const;

    template <typename Key, typename Item>
    bool matchesKey(const Key &key, const Item &item) const;

    const QMap<quint64, QMailFolder> &m_folders;
    // Keyed by the list's address: the key outlives the matcher, which lives for one query.
    mutable QHash<const QVariantList *, QSet<quint64>> m_idSets;
};

#endif
