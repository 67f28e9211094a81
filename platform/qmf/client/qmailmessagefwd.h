#ifndef QMAILMESSAGEFWD_H
#define QMAILMESSAGEFWD_H

#include "qmailglobal.h"

class QMailAddress;
class QMailMessage;
class QMailMessageMetaData;
class QMailMessagePart;
class QMailMessagePartContainer;

// The message type lives in a base of QMailMessageMetaData, so that headers which must not pull
// in the whole message family (qmailaccount.h) can name it. QMailMessage::MessageType and
// QMailMessage::Email are the portable spellings.
class QMF_EXPORT QMailMessageMetaDataFwd
{
public:
    enum MessageType {
        None = 0,
        Mms = 1,
        Sms = 4,
        Email = 8,
        System = 16,
        Instant = 32,
        AnyType = 61
    };
};

#endif
