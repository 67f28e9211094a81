#ifndef QMAILMESSAGEREMOVALRECORD_H
#define QMAILMESSAGEREMOVALRECORD_H

#include "qmailglobal.h"
#include "qmailid.h"

#include <QList>
#include <QMetaType>
#include <QString>

// What the store remembers of a message removed with QMailStore::CreateRemovalRecord, so that a
// service can later delete it on the server too.
class QMF_EXPORT QMailMessageRemovalRecord
{
public:
    QMailMessageRemovalRecord();
    QMailMessageRemovalRecord(const QMailAccountId &parentAccountId, const QString &serverUid,
                              const QMailFolderId &parentFolderId = QMailFolderId());

    QMailAccountId parentAccountId() const;
    void setParentAccountId(const QMailAccountId &id);

    QString serverUid() const;
    void setServerUid(const QString &serverUid);

    QMailFolderId parentFolderId() const;
    void setParentFolderId(const QMailFolderId &id);

    bool operator==(const QMailMessageRemovalRecord &other) const;
    bool operator!=(const QMailMessageRemovalRecord &other) const;

private:
    QMailAccountId m_parentAccountId;
    QString m_serverUid;
    QMailFolderId m_parentFolderId;
};

typedef QList<QMailMessageRemovalRecord> QMailMessageRemovalRecordList;

Q_DECLARE_METATYPE(QMailMessageRemovalRecord)

#endif
