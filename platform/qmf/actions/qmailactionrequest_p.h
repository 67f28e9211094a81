#ifndef QMAILACTIONREQUEST_P_H
#define QMAILACTIONREQUEST_P_H

// Not part of QMF's API: what a client action hands to the message server. In QMF the request
// crosses a process boundary; in this stand-in it is a value passed through the event loop.

#include "qmailid.h"
#include "qmailmessagekey.h"
#include "qmailmessagepart.h"
#include "qmailmessagepartcontainer.h"
#include "qmailmessagesortkey.h"
#include "qmailserviceaction.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

// A protocol request's payload: any value in the Qt 5 generation, a map in the current line.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using QMailProtocolData = QVariantMap;
#else
using QMailProtocolData = QVariant;
#endif

struct QMailActionRequest
{
    enum Type {
        RetrieveFolderList,
        RetrieveMessageList,
        RetrieveMessageLists,
        RetrieveMessages,
        RetrieveMessagePart,
        RetrieveMessageRange,
        RetrieveMessagePartRange,
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // The current line's server no longer routes a retrieveAll to the source.
        RetrieveAll,
#endif
        ExportUpdates,
        // The server changes the store itself; the source is not asked.
        FlagMessages,
        DeleteMessages,
        DiscardMessages,
        // The source's flagMessages and deleteMessages, which take the change to the server.
        OnlineFlagMessages,
        OnlineDeleteMessages,
        SearchMessages,
        TransmitMessages,
        ProtocolRequest
    };

    explicit QMailActionRequest(Type requestType)
        : type(requestType)
    {
    }

    Type type;
    // Set by the client library when the request is sent (QMF's action id).
    quint64 actionId = 0;
    // Only the fields that the request type uses are set.
    QMailAccountId accountId;
    QMailFolderId folderId;
    QMailFolderIdList folderIds;
    QMailMessageId messageId;
    QMailMessageIdList messageIds;
    QMailMessagePart::Location location;
    uint minimum = 0;
    bool descending = true;
    QMailMessageSortKey sort;
    QMailRetrievalAction::RetrievalSpecification retrievalSpec = QMailRetrievalAction::MetaData;
    quint64 setMask = 0;
    quint64 unsetMask = 0;
    QMailMessageKey filter;
    QString bodyText;
    QMailSearchAction::SearchSpecification searchSpec = QMailSearchAction::Local;
    QString request;
    QMailProtocolData data;
};

#endif
