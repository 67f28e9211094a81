#ifndef QMAILMESSAGEMETADATA_H
#define QMAILMESSAGEMETADATA_H

#include "qmailaddress.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailmessagefwd.h"
#include "qmailtimestamp.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

// What the store knows about a message without its content.
class QMF_EXPORT QMailMessageMetaData : public QMailMessageMetaDataFwd
{
public:
    // Status bits, assigned when the library is loaded: not constant expressions.
    static const quint64 &Incoming;
    static const quint64 &Outgoing;
    static const quint64 &Sent;
    static const quint64 &Replied;
    static const quint64 &RepliedAll;
    static const quint64 &Forwarded;
    static const quint64 &ContentAvailable;
    static const quint64 &PartialContentAvailable;
    static const quint64 &Read;
    static const quint64 &Removed;
    static const quint64 &ReadElsewhere;
    static const quint64 &New;
    static const quint64 &Trash;
    static const quint64 &HasAttachments;
    static const quint64 &Draft;
    static const quint64 &Outbox;
    static const quint64 &Junk;
    static const quint64 &LocalOnly;
    static const quint64 &Temporary;
    static const quint64 &Important;
    // The message is sent from its server copy, or still refers to parts it does not hold: the
    // message server leaves such messages out of its own flagging after a transmission.
    static const quint64 &TransmitFromExternal;
    static const quint64 &HasUnresolvedReferences;

    QMailMessageMetaData();
    // Load from QMailStore::instance(); an unknown id or uid gives a default object.
    QMailMessageMetaData(const QMailMessageId &id);
    QMailMessageMetaData(const QString &serverUid, const QMailAccountId &accountId);
    virtual ~QMailMessageMetaData();

    QMailMessageId id() const;
    void setId(const QMailMessageId &id);

    QMailFolderId parentFolderId() const;
    void setParentFolderId(const QMailFolderId &id);

    QMailFolderId previousParentFolderId() const;
    void setPreviousParentFolderId(const QMailFolderId &id);

    QMailAccountId parentAccountId() const;
    void setParentAccountId(const QMailAccountId &id);

    MessageType messageType() const;
    void setMessageType(MessageType type);

    QString subject() const;
    void setSubject(const QString &subject);

    QMailAddress from() const;
    void setFrom(const QMailAddress &from);

    QList<QMailAddress> recipients() const;
    void setRecipients(const QList<QMailAddress> &recipients);
    void setRecipients(const QMailAddress &recipient);

    QMailTimeStamp date() const;
    void setDate(const QMailTimeStamp &date);

    QMailTimeStamp receivedDate() const;
    void setReceivedDate(const QMailTimeStamp &date);

    QString preview() const;
    void setPreview(const QString &preview);

    QString serverUid() const;
    void setServerUid(const QString &serverUid);

    uint size() const;
    void setSize(uint size);

    quint64 status() const;
    void setStatus(quint64 newStatus);
    void setStatus(quint64 mask, bool set);

    // A null string when the field is absent.
    QString customField(const QString &name) const;
    void setCustomField(const QString &name, const QString &value);
    void removeCustomField(const QString &name);
    const QMap<QString, QString> &customFields() const;

private:
    QMailMessageId m_id;
    QMailFolderId m_parentFolderId;
    QMailFolderId m_previousParentFolderId;
    QMailAccountId m_parentAccountId;
    MessageType m_messageType;
    QString m_subject;
    QMailAddress m_from;
    QList<QMailAddress> m_recipients;
    QMailTimeStamp m_date;
    QMailTimeStamp m_receivedDate;
    QString m_preview;
    QString m_serverUid;
    uint m_size;
    quint64 m_status;
    QMap<QString, QString> m_customFields;
};

typedef QList<QMailMessageMetaData> QMailMessageMetaDataList;

Q_DECLARE_METATYPE(QMailMessageMetaData)

#endif
