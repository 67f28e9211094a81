// The one place where the client library's types are registered with Qt's meta-type system:
// once, while the library is loaded, so that they work in QVariant, in queued connections and
// (by their typedef names as written in signal signatures) in string-based connects before any
// code of ours has run.

#include "qmailaccount.h"
#include "qmailaccountconfiguration.h"
#include "qmailaccountkey.h"
#include "qmailaccountsortkey.h"
#include "qmailaddress.h"
#include "qmailfolder.h"
#include "qmailfolderkey.h"
#include "qmailfoldersortkey.h"
#include "qmailid.h"
#include "qmailmessage.h"
#include "qmailmessagekey.h"
#include "qmailmessageremovalrecord.h"
#include "qmailmessagesortkey.h"
#include "qmailtimestamp.h"

#include <QMetaType>

namespace {

template <typename Id, typename IdList>
void registerIdType(const char *name, const char *listName)
{
    qRegisterMetaType<Id>(name);
    qRegisterMetaType<IdList>(listName);
    qRegisterMetaTypeStreamOperators<Id>(name);
    qRegisterMetaTypeStreamOperators<IdList>(listName);
    // QVariant == on ids (and so on key arguments) compares the values, not the bytes.
    QMetaType::registerComparators<Id>();
    QMetaType::registerDebugStreamOperator<Id>();
}

template <typename Key>
void registerKeyType(const char *name)
{
    qRegisterMetaType<Key>(name);
    qRegisterMetaTypeStreamOperators<Key>(name);
    QMetaType::registerEqualsComparator<Key>();
    QMetaType::registerDebugStreamOperator<Key>();
}

struct Registration
{
    Registration()
    {
        registerIdType<QMailAccountId, QMailAccountIdList>("QMailAccountId", "QMailAccountIdList");
        registerIdType<QMailFolderId, QMailFolderIdList>("QMailFolderId", "QMailFolderIdList");
        registerIdType<QMailMessageId, QMailMessageIdList>("QMailMessageId", "QMailMessageIdList");

        registerKeyType<QMailMessageKey>("QMailMessageKey");
        registerKeyType<QMailFolderKey>("QMailFolderKey");
        registerKeyType<QMailAccountKey>("QMailAccountKey");
        qRegisterMetaType<QMailMessageSortKey>("QMailMessageSortKey");
        qRegisterMetaType<QMailFolderSortKey>("QMailFolderSortKey");
        qRegisterMetaType<QMailAccountSortKey>("QMailAccountSortKey");

        qRegisterMetaType<QMailMessagePartContainer::Location>("QMailMessagePartContainer::Location");
        qRegisterMetaType<QMailMessagePartContainer::Location>("QMailMessagePart::Location");
        qRegisterMetaTypeStreamOperators<QMailMessagePartContainer::Location>("QMailMessagePartContainer::Location");
        QMetaType::registerEqualsComparator<QMailMessagePartContainer::Location>();

        qRegisterMetaType<QMailMessageMetaDataFwd::MessageType>("QMailMessage::MessageType");
        qRegisterMetaType<QMailTimeStamp>("QMailTimeStamp");
        qRegisterMetaType<QMailAddress>("QMailAddress");
        qRegisterMetaType<QMailAccount>("QMailAccount");
        qRegisterMetaType<QMailAccountConfiguration>("QMailAccountConfiguration");
        qRegisterMetaType<QMailFolder>("QMailFolder");
        qRegisterMetaType<QMailMessageMetaData>("QMailMessageMetaData");
        qRegisterMetaType<QMailMessage>("QMailMessage");
        qRegisterMetaType<QMailMessageRemovalRecord>("QMailMessageRemovalRecord");
    }
};

const Registration registration;

} // namespace
