/*
 * Declares a value type that describes one mail account: identity, sender details, message type,
 * special folders, a 64-bit status word and free-form text fields. Copies are independent, so a
 * changed copy leaves the account it came from as it was. Callers combine the static flags with
 * bitwise operators and test them against status(), or hand them to the two setStatus() overloads.
 */
#ifndef QMAILACCOUNT_H
#define QMAILACCOUNT_H

#include "qmailaddress.h"
#include "qmailfolderfwd.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailmessagefwd.h"

#include <QMap>
#include <QMetaType>
#include <QString>

class QMF_EXPORT QMailAccount
{
public:
    // Status bits. Their values are assigned when the library is loaded, so they are not
    // constant expressions: never use them as case labels or in other constant contexts.
    static const quint64 &SynchronizationEnabled;
    static const quint64 &Synchronized;
    static const quint64 &AppendSignature;
    static const quint64 &UserEditable;
    static const quint64 &UserRemovable;
    static const quint64 &PreferredSender;
    static const quint64 &MessageSource;
    static const quint64 &CanRetrieve;
    static const quint64 &MessageSink;
    static const quint64 &CanTransmit;
    static const quint64 &Enabled;
    static const quint64 &CanReferenceExternalData;
    static const quint64 &CanTransmitViaReference;
    static const quint64 &CanCreateFolders;
    static const quint64 &UseSmartReply;
    static const quint64 &CanSearchOnServer;
    static const quint64 &HasPersistentConnection;

    QMailAccount();
    // Loads the account from QMailStore::instance(); an unknown id gives a default account.
    explicit QMailAccount(const QMailAccountId &id);
    // Declaring the destructor means the class gets no implicit move operations, so returning or
    // assigning an account falls back on copying its members.
    virtual ~QMailAccount();

    QMailAccountId id() const;
    void setId(const QMailAccountId &id);

    QString name() const;
    void setName(const QString &name);

    QMailAddress fromAddress() const;
    void setFromAddress(const QMailAddress &address);

    QString signature() const;
    void setSignature(const QString &signature);

    QMailMessageMetaDataFwd::MessageType messageType() const;
    void setMessageType(QMailMessageMetaDataFwd::MessageType type);

    QMailFolderId standardFolder(QMailFolderFwd::StandardFolder folder) const;
    void setStandardFolder(QMailFolderFwd::StandardFolder folder, const QMailFolderId &folderId);
    // Refers to the live map: later setStandardFolder() calls show through it, and it must not
    // outlive the account.
    const QMap<QMailFolderFwd::StandardFolder, QMailFolderId> &standardFolders() const;

    quint64 status() const;
    // Replaces the whole status word. Passing a single flag here clears all the others; use the
    // overload with the bool to change one flag.
    void setStatus(quint64 newStatus);
    void setStatus(quint64 mask, bool set);

    // A null string when the field is absent.
    QString customField(const QString &name) const;
    void setCustomField(const QString &name, const QString &value);
    void removeCustomField(const QString &name);
    const QMap<QString, QString> &customFields() const;

private:
    QMailAccountId m_id;
    QString m_name;
    QMailAddress m_fromAddress;
    QString m_signature;
    QMailMessageMetaDataFwd::MessageType m_messageType;
    QMap<QMailFolderFwd::StandardFolder, QMailFolderId> m_standardFolders;
    // Bitwise OR of the static flags above. Since their numbers are assigned at load time, compare
    // this only with those flags and not with literal numbers.
    quint64 m_status;
    QMap<QString, QString> m_customFields;
};

Q_DECLARE_METATYPE(QMailAccount)

#endif
