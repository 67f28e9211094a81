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

// Qt 6 takes a type's comparison, stream and debug operators into its meta-type by itself; Qt 5
// must be told of each.
template <typename Id, typename IdList>
void registerIdOperators(const char *name, const char *listName)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    qRegisterMetaTypeStreamOperators<Id>(name);
    qRegisterMetaTypeStreamOperators<IdList>(listName);
    // QVariant == on ids (and so on key arguments) compares the values, not the bytes.
    QMetaType::registerComparators<Id>();
    QMetaType::registerDebugStreamOperator<Id>();
#else
    Q_UNUSED(name);
    Q_UNUSED(listName);
#endif
}

template <typename Key>
void registerKeyOperators(const char *name)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    qRegisterMetaTypeStreamOperators<Key>(name);
    QMetaType::registerEqualsComparator<Key>();
    QMetaType::registerDebugStreamOperator<Key>();
#else
    Q_UNUSED(name);
#endif
}

template <typename Id, typename IdList>
void registerIdType(const char *name, const char *listName)
{
    qRegisterMetaType<Id>(name);
    qRegisterMetaType<IdList>(listName);
    registerIdOperators<Id, IdList>(name, listName);
}

template <typename Key>
void registerKeyType(const char *name)
{
    qRegisterMetaType<Key>(name);
    registerKeyOperators<Key>(name);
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
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        qRegisterMetaTypeStreamOperators<QMailMessagePartContainer::Location>("QMailMessagePartContainer::Location");
        QMetaType::registerEqualsComparator<QMailMessagePartContainer::Location>();
#endif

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
