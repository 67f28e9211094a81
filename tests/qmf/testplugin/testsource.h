/*
 * Declares a source whose slots turn their arguments into one line of text and hand it to the
 * TestService given at construction. That service keeps the line and, for most requests, also
 * decides the result. Ids appear as plain numbers, lists of them joined by commas.
 */
#ifndef TESTSOURCE_H
#define TESTSOURCE_H

#include <qmailmessageservice.h>

class TestService;

// Records each call in its service (TestService::handleCall). flagMessages and deleteMessages
// record and then run QMF's default, which changes the store; with the service's dynamic
// property "defaultExport" set, exportUpdates records and then runs QMF's default (not
// implemented).
class TestSource : public QMailMessageSource
{
    Q_OBJECT

public:
    explicit TestSource(TestService *service);

public slots:
    bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending) override;
    // The sort key is not recorded, here and in the other calls that take one.
    bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                             const QMailMessageSortKey &sort) override;
    bool retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds, uint minimum,
                              const QMailMessageSortKey &sort) override;
    bool retrieveMessages(const QMailMessageIdList &messageIds,
                          QMailRetrievalAction::RetrievalSpecification spec) override;
    bool retrieveMessagePart(const QMailMessagePart::Location &partLocation) override;
    bool retrieveMessageRange(const QMailMessageId &messageId, uint minimum) override;
    bool retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum) override;
    bool retrieveAll(const QMailAccountId &accountId) override;
    bool exportUpdates(const QMailAccountId &accountId) override;
    bool synchronize(const QMailAccountId &accountId) override;
    // Returns what QMF's default returns; handleCall's answer is ignored, so the "refuse" property
    // does not make it fail. The same holds for deleteMessages.
    bool flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask) override;
    bool deleteMessages(const QMailMessageIdList &ids) override;
    // Records the body text alone.
    bool searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                        const QMailMessageSortKey &sort) override;
    bool cancelSearch() override;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The payload's type differs between the generations, so the signature must too, or it would
    // override nothing.
    bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariantMap &data) override;
#else
    bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data) override;
#endif

private:
    TestService *m_service;
};

#endif
