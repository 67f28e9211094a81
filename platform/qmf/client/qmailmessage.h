#ifndef QMAILMESSAGE_H
#define QMAILMESSAGE_H

#include "qmailaddress.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailmessagefwd.h"
#include "qmailmessagemetadata.h"
#include "qmailmessagepart.h"
#include "qmailmessagepartcontainer.h"
#include "qmailtimestamp.h"

#include <QMetaType>

// A message as clients see it. The stand-in keeps no content, so a message is its metadata;
// it converts to and from QMailMessageMetaData by slicing.
class QMF_EXPORT QMailMessage : public QMailMessageMetaData
{
public:
    QMailMessage();
    // Load from QMailStore::instance(); an unknown id or uid gives a default message.
    QMailMessage(const QMailMessageId &id);
    QMailMessage(const QString &serverUid, const QMailAccountId &accountId);
    ~QMailMessage() override;
};

Q_DECLARE_METATYPE(QMailMessage)

#endif
