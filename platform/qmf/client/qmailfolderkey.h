/*
 * Declares the key type with which callers describe the folders they want. A caller starts from
 * the static builders, joins the results with &, | and ~, and passes the key on by value. A reader
 * walks the tree from the top: the arguments and sub-keys of a node are joined by its combiner,
 * and the negated flag then applies to the node as a whole. Copies share one body until one of
 * them is changed.
 */
#ifndef QMAILFOLDERKEY_H
#define QMAILFOLDERKEY_H

#include "qmaildatacomparator.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailkeyargument.h"

#include <QDataStream>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

// A condition on folders, built and combined like QMailMessageKey.
class QMF_EXPORT QMailFolderKey
{
public:
    // The values are powers of two so that several properties fit in one Properties set; Path |
    // Status is 2 + 32 = 34. An argument holds a single one.
    enum Property {
        Id = 1,
        Path = 2,
        ParentFolderId = 4,
        ParentAccountId = 8,
        DisplayName = 16,
        Status = 32,
        AncestorFolderIds = 64,
        ServerCount = 128,
        ServerUnreadCount = 256,
        ServerUndiscoveredCount = 512,
        Custom = 1024
    };
    Q_DECLARE_FLAGS(Properties, Property)

    typedef QMailKeyArgument<QMailFolderKey::Property> ArgumentType;

    // Makes the empty key, which sets no condition and so matches every folder.
    QMailFolderKey();
    QMailFolderKey(const QMailFolderKey &other);
    virtual ~QMailFolderKey();
    QMailFolderKey &operator=(const QMailFolderKey &other);

    bool isEmpty() const;
    // True for the form that nonMatchingKey() builds, not for every condition that happens to
    // match nothing.
    bool isNonMatching() const;
    bool isNegated() const;

    // This reference and the one from subKeys() point into the key's shared body, so take a copy
    // of the list if the key may be assigned to or destroyed meanwhile.
    const QList<ArgumentType> &arguments() const;
    const QList<QMailFolderKey> &subKeys() const;
    // None for a key made by a single builder call; And or Or once two conditions have been
    // joined.
    QMailKey::Combiner combiner() const;

    QMailFolderKey operator~() const;
    QMailFolderKey operator&(const QMailFolderKey &other) const;
    QMailFolderKey operator|(const QMailFolderKey &other) const;
    // Returns a const reference, so the result can be read or copied but not modified further in
    // the same expression.
    const QMailFolderKey &operator&=(const QMailFolderKey &other);
    const QMailFolderKey &operator|=(const QMailFolderKey &other);

    // Compares structure, so two keys that select the same folders can still differ.
    bool operator==(const QMailFolderKey &other) const;
    bool operator!=(const QMailFolderKey &other) const;

    static QMailFolderKey nonMatchingKey();

    static QMailFolderKey id(const QMailFolderId &id,
                             QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailFolderKey id(const QMailFolderIdList &ids,
                             QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailFolderKey path(const QString &value,
                               QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    // The comparator has no default here: with one in both overloads, path(value) would be
    // ambiguous.
    static QMailFolderKey path(const QString &value, QMailDataComparator::InclusionComparator cmp);

    static QMailFolderKey parentFolderId(const QMailFolderId &id,
                                         QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailFolderKey parentFolderId(const QMailFolderIdList &ids,
                                         QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    // There is no equality form, as a folder can have several ancestors and the question is
    // whether the given one is among them.
    static QMailFolderKey ancestorFolderIds(const QMailFolderId &id,
                                            QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    static QMailFolderKey ancestorFolderIds(const QMailFolderIdList &ids,
                                            QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailFolderKey parentAccountId(const QMailAccountId &id,
                                          QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailFolderKey parentAccountId(const QMailAccountIdList &ids,
                                          QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailFolderKey displayName(const QString &value,
                                      QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailFolderKey displayName(const QString &value, QMailDataComparator::InclusionComparator cmp);

    // Takes bits to look for and is the form chosen by status(mask) alone.
    static QMailFolderKey status(quint64 mask,
                                 QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    // Compares the whole status word, so the comparator must be spelled out to get this form.
    static QMailFolderKey status(quint64 value, QMailDataComparator::EqualityComparator cmp);

    static QMailFolderKey customField(const QString &name,
                                      QMailDataComparator::PresenceComparator cmp = QMailDataComparator::Present);
    static QMailFolderKey customField(const QString &name, const QString &value,
                                      QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);

private:
    // The shared code creates and reads the data behind d directly, which is private to the key.
    template <typename Key>
    friend class QMailKeyImpl;

    // Copy on write: access through a const key shares the body, while a write through a non-const
    // key first copies it if others hold it. QMailKeyData is only declared here, so members that
    // need its definition live in the source file.
    QSharedDataPointer<QMailKeyData<QMailFolderKey> > d;
};

// Makes | on two Property values yield a Properties set instead of an int.
Q_DECLARE_OPERATORS_FOR_FLAGS(QMailFolderKey::Properties)

QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailFolderKey &key);
// Replaces the key's former content, also when reading fails.
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailFolderKey &key);
QMF_EXPORT QDebug operator<<(QDebug debug, const QMailFolderKey &key);

Q_DECLARE_METATYPE(QMailFolderKey)

#endif
