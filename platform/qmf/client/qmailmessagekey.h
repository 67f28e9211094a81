#ifndef QMAILMESSAGEKEY_H
#define QMAILMESSAGEKEY_H

#include "qmaildatacomparator.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailkeyargument.h"
#include "qmailmessagefwd.h"

#include <QDataStream>
#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class QMailFolderKey;

// A condition on messages: an implicitly shared tree whose nodes hold arguments, sub-keys, a
// combiner and a negation flag. The default key is empty and matches every message;
// nonMatchingKey() matches none.
class QMF_EXPORT QMailMessageKey
{
public:
    enum Property {
        Id = 1,
        Type = 2,
        ParentFolderId = 4,
        Sender = 8,
        Recipients = 16,
        Subject = 32,
        TimeStamp = 64,
        Status = 128,
        Conversation = 256,
        ReceptionTimeStamp = 512,
        ServerUid = 1024,
        Size = 2048,
        ParentAccountId = 4096,
        AncestorFolderIds = 8192,
        ContentType = 16384,
        PreviousParentFolderId = 32768,
        ContentScheme = 65536,
        ContentIdentifier = 131072,
        InResponseTo = 262144,
        ResponseType = 524288,
        Custom = 1048576,
        CopyServerUid = 2097152,
        RestoreFolderId = 4194304,
        ListId = 8388608,
        RfcId = 16777216,
        Preview = 33554432,
        ParentThreadId = 67108864
    };
    Q_DECLARE_FLAGS(Properties, Property)

    typedef QMailKeyArgument<QMailMessageKey::Property> ArgumentType;

    QMailMessageKey();
    QMailMessageKey(const QMailMessageKey &other);
    virtual ~QMailMessageKey();
    QMailMessageKey &operator=(const QMailMessageKey &other);

    bool isEmpty() const;
    bool isNonMatching() const;
    bool isNegated() const;

    const QList<ArgumentType> &arguments() const;
    const QList<QMailMessageKey> &subKeys() const;
    QMailKey::Combiner combiner() const;

    // Negation flips the flag, except on a key made of one Custom argument, where the comparator
    // is inverted instead (Equal/NotEqual, Includes/Excludes, Present/Absent).
    QMailMessageKey operator~() const;
    QMailMessageKey operator&(const QMailMessageKey &other) const;
    QMailMessageKey operator|(const QMailMessageKey &other) const;
    const QMailMessageKey &operator&=(const QMailMessageKey &other);
    const QMailMessageKey &operator|=(const QMailMessageKey &other);

    bool operator==(const QMailMessageKey &other) const;
    bool operator!=(const QMailMessageKey &other) const;

    static QMailMessageKey nonMatchingKey();

    static QMailMessageKey id(const QMailMessageId &id,
                              QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey id(const QMailMessageIdList &ids,
                              QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailMessageKey messageType(QMailMessageMetaDataFwd::MessageType type,
                                       QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    // A bit test against a mask of message types.
    static QMailMessageKey messageType(int typeMask,
                                       QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailMessageKey parentFolderId(const QMailFolderId &id,
                                          QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey parentFolderId(const QMailFolderIdList &ids,
                                          QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    // A sub-query: messages in the folders that the folder key selects. The argument holds the
    // folder key itself as its one value.
    static QMailMessageKey parentFolderId(const QMailFolderKey &key,
                                          QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailMessageKey parentAccountId(const QMailAccountId &id,
                                           QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey parentAccountId(const QMailAccountIdList &ids,
                                           QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailMessageKey ancestorFolderIds(const QMailFolderId &id,
                                             QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    static QMailMessageKey ancestorFolderIds(const QMailFolderIdList &ids,
                                             QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    // A sub-query: messages below the folders that the folder key selects, stored as above.
    static QMailMessageKey ancestorFolderIds(const QMailFolderKey &key,
                                             QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    static QMailMessageKey sender(const QString &value,
                                  QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey sender(const QString &value, QMailDataComparator::InclusionComparator cmp);

    static QMailMessageKey recipients(const QString &value,
                                      QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey recipients(const QString &value, QMailDataComparator::InclusionComparator cmp);

    static QMailMessageKey subject(const QString &value,
                                   QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey subject(const QString &value, QMailDataComparator::InclusionComparator cmp);

    static QMailMessageKey preview(const QString &value,
                                   QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey preview(const QString &value, QMailDataComparator::InclusionComparator cmp);

    // Time stamps are stored as QDateTime values.
    static QMailMessageKey timeStamp(const QDateTime &value,
                                     QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey timeStamp(const QDateTime &value, QMailDataComparator::RelationComparator cmp);

    static QMailMessageKey receptionTimeStamp(const QDateTime &value,
                                              QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey receptionTimeStamp(const QDateTime &value, QMailDataComparator::RelationComparator cmp);

    // Includes: (status & mask) != 0; Excludes: (status & mask) == 0.
    static QMailMessageKey status(quint64 mask,
                                  QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);
    // Compares the whole status word.
    static QMailMessageKey status(quint64 value, QMailDataComparator::EqualityComparator cmp);

    static QMailMessageKey serverUid(const QString &uid,
                                     QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);
    static QMailMessageKey serverUid(const QStringList &uids,
                                     QMailDataComparator::InclusionComparator cmp = QMailDataComparator::Includes);

    // The value is a QStringList of the name (presence) or of the name and the value.
    static QMailMessageKey customField(const QString &name,
                                       QMailDataComparator::PresenceComparator cmp = QMailDataComparator::Present);
    static QMailMessageKey customField(const QString &name, const QString &value,
                                       QMailDataComparator::EqualityComparator cmp = QMailDataComparator::Equal);

private:
    template <typename Key>
    friend class QMailKeyImpl;

    QSharedDataPointer<QMailKeyData<QMailMessageKey> > d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(QMailMessageKey::Properties)

// The whole tree (arguments with their values, sub-keys, combiner, negation) round-trips, so a
// stream can also rebuild trees that the builders and operators never produce.
QMF_EXPORT QDataStream &operator<<(QDataStream &stream, const QMailMessageKey &key);
QMF_EXPORT QDataStream &operator>>(QDataStream &stream, QMailMessageKey &key);
QMF_EXPORT QDebug operator<<(QDebug debug, const QMailMessageKey &key);

Q_DECLARE_METATYPE(QMailMessageKey)

#endif
