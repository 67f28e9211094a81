/*
 * Declares the mailbox side of a service as virtual slots that a subclass overrides where it can
 * do the work. A request enters at a slot and its outcome leaves by two routes: result signals
 * such as messagesDeleted are emitted by the source, while status and completion go out through
 * the service it was built with. Slots that are not overridden still answer, so a requester gets a
 * completion rather than silence. Private helpers keep that reporting uniform, and the protected
 * modifyMessageFlags lets subclasses share the flag update.
 */
#ifndef QMAILMESSAGESOURCE_H
#define QMAILMESSAGESOURCE_H

// Part of the qmailmessageservice.h family: the side of a service that reads from, and acts on,
// the server's mailbox.

#include "qmailid.h"
#include "qmailmessagekey.h"
#include "qmailmessagepart.h"
#include "qmailmessagepartcontainer.h"
#include "qmailmessagesortkey.h"
#include "qmailserviceaction.h"
#include "qmailstore.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// A forward declaration is enough because this header only handles a pointer; code that calls the
// service or emits its signals needs the full class.
class QMailMessageService;

// Every slot exists twice: the form that the message server calls for a service without
// concurrent actions, and one with the trailing action number. Unless a slot says otherwise, the
// default reports ErrNotImplemented and actionCompleted(false) through the service and returns
// false. deleteMessages, copyMessages, moveMessages and flagMessages instead change the local
// store on the next pass of the event loop, then complete the action, and return true.
class QMailMessageSource : public QObject
{
    Q_OBJECT

public:
    // Virtual through QObject, so the parent service can delete a derived source through its list
    // of children.
    ~QMailMessageSource() override;

    // How deleteMessages removes messages from the store; NoRemovalRecord by default.
    virtual QMailStore::MessageRemovalOption messageRemovalOption() const;

public slots:
    // An override has to repeat the exact parameter list. With a different one it becomes a new
    // function, and requests still reach the refusing default.
    virtual bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending);
    // Because 0 is answered through the signals without a number, a request that wants its number
    // back has to use a non-zero one.
    virtual bool retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending,
                                    quint64 action);
    virtual bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                                     const QMailMessageSortKey &sort);
    virtual bool retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                                     const QMailMessageSortKey &sort, quint64 action);
    // Covers several folders of one account in a single request, and so under a single completion.
    // The default does not split it into retrieveMessageList calls.
    virtual bool retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                                      uint minimum, const QMailMessageSortKey &sort);
    virtual bool retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                                      uint minimum, const QMailMessageSortKey &sort, quint64 action);
    virtual bool retrieveNewMessages(const QMailAccountId &accountId, const QMailFolderIdList &folderIds);
    virtual bool retrieveNewMessages(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                                     quint64 action);
    // No account is passed here, so an implementation has to find it from the messages or from its
    // own service.
    virtual bool retrieveMessages(const QMailMessageIdList &messageIds,
                                  QMailRetrievalAction::RetrievalSpecification spec);
    virtual bool retrieveMessages(const QMailMessageIdList &messageIds,
                                  QMailRetrievalAction::RetrievalSpecification spec, quint64 action);
    // A Location takes the place of the message id, which lets a request name one part inside a
    // message.
    virtual bool retrieveMessagePart(const QMailMessagePart::Location &partLocation);
    virtual bool retrieveMessagePart(const QMailMessagePart::Location &partLocation, quint64 action);
    virtual bool retrieveMessageRange(const QMailMessageId &messageId, uint minimum);
    virtual bool retrieveMessageRange(const QMailMessageId &messageId, uint minimum, quint64 action);
    virtual bool retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum);
    virtual bool retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum,
                                          quint64 action);
    // Both lines still declare retrieveAll; only the Qt 5 generation's server ever calls it.
    virtual bool retrieveAll(const QMailAccountId &accountId);
    virtual bool retrieveAll(const QMailAccountId &accountId, quint64 action);
    virtual bool exportUpdates(const QMailAccountId &accountId);
    virtual bool exportUpdates(const QMailAccountId &accountId, quint64 action);
    virtual bool synchronize(const QMailAccountId &accountId);
    virtual bool synchronize(const QMailAccountId &accountId, quint64 action);

    // For this pair and the next three, the plain form calls the virtual action form with 0, so
    // overriding the action form alone changes both.
    virtual bool deleteMessages(const QMailMessageIdList &ids);
    virtual bool deleteMessages(const QMailMessageIdList &ids, quint64 action);
    // The default gives the copies new ids and an empty server uid, so the original ids keep
    // naming the original messages.
    virtual bool copyMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId);
    virtual bool copyMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId, quint64 action);
    // The default changes only the parent folder and the remembered previous one, so the ids
    // passed in stay valid after the move.
    virtual bool moveMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId);
    virtual bool moveMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId, quint64 action);
    // The two masks share a type, so exchanging them still compiles but reverses the change.
    virtual bool flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask);
    virtual bool flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask, quint64 action);

    // The name comes first here, but after the folder id in renameFolder.
    virtual bool createFolder(const QString &name, const QMailAccountId &accountId, const QMailFolderId &parentId);
    virtual bool createFolder(const QString &name, const QMailAccountId &accountId, const QMailFolderId &parentId,
                              quint64 action);
    virtual bool createStandardFolders(const QMailAccountId &accountId);
    virtual bool createStandardFolders(const QMailAccountId &accountId, quint64 action);
    virtual bool renameFolder(const QMailFolderId &folderId, const QString &name);
    virtual bool renameFolder(const QMailFolderId &folderId, const QString &name, quint64 action);
    virtual bool deleteFolder(const QMailFolderId &folderId);
    virtual bool deleteFolder(const QMailFolderId &folderId, quint64 action);
    // Both arguments are folder ids, so their order matters: the folder to move comes first, its
    // new parent second.
    virtual bool moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId);
    virtual bool moveFolder(const QMailFolderId &folderId, const QMailFolderId &newParentId, quint64 action);

    // The place of sort separates the two overloads with four arguments: here limit comes before
    // it, while in the form without a limit the action number follows it.
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                                const QMailMessageSortKey &sort);
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 limit,
                                const QMailMessageSortKey &sort, quint64 action);
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                                const QMailMessageSortKey &sort);
    virtual bool searchMessages(const QMailMessageKey &filter, const QString &bodyText,
                                const QMailMessageSortKey &sort, quint64 action);
    // Takes the same filter and body text as searchMessages, but neither sort nor limit.
    virtual bool countMessages(const QMailMessageKey &filter, const QString &bodyText);
    virtual bool countMessages(const QMailMessageKey &filter, const QString &bodyText, quint64 action);
    // Nothing in the call identifies a search, so an implementation has to keep track of the one
    // it is running.
    virtual bool cancelSearch();
    virtual bool cancelSearch(quint64 action);

    virtual bool prepareMessages(const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &ids);
    virtual bool prepareMessages(const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &ids,
                                 quint64 action);

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The payload type changes with the Qt major version, so an override has to follow the same
    // condition or use an alias that does, as the definitions in the source file do.
    virtual bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariantMap &data);
    virtual bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariantMap &data,
                                 quint64 action);
#else
    virtual bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data);
    virtual bool protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data,
                                 quint64 action);
#endif

signals:
    // The signals are overloaded too, so a connection by member pointer has to pick one form, for
    // example with QOverload.
    void newMessagesAvailable();
    void newMessagesAvailable(quint64 action);
    // Emitted by the default after the store has removed the messages, so a receiver can no longer
    // load them by these ids.
    void messagesDeleted(const QMailMessageIdList &ids);
    void messagesDeleted(const QMailMessageIdList &ids, quint64 action);
    // The ids are those of the new messages, in the order of the originals: copying two messages
    // gives a list of two new ids.
    void messagesCopied(const QMailMessageIdList &ids);
    void messagesCopied(const QMailMessageIdList &ids, quint64 action);
    void messagesMoved(const QMailMessageIdList &ids);
    void messagesMoved(const QMailMessageIdList &ids, quint64 action);
    // modifyMessageFlags emits this form, including when a subclass calls it directly, since it is
    // given no action number.
    void messagesFlagged(const QMailMessageIdList &ids);
    void messagesFlagged(const QMailMessageIdList &ids, quint64 action);
    // Belongs to searchMessages: an overriding implementation reports the ids it found here and
    // completes the action separately.
    void matchingMessageIds(const QMailMessageIdList &ids);
    void matchingMessageIds(const QMailMessageIdList &ids, quint64 action);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    void protocolResponse(const QString &response, const QVariantMap &data);
    void protocolResponse(const QString &response, const QVariantMap &data, quint64 action);
#else
    void protocolResponse(const QString &response, const QVariant &data);
    void protocolResponse(const QString &response, const QVariant &data, quint64 action);
#endif

protected:
    // The source becomes a QObject child of its service.
    explicit QMailMessageSource(QMailMessageService *service);

    // Sets the bits of setMask and clears those of unsetMask on the messages (a zero mask is
    // skipped); emits messagesFlagged(ids) and returns true when the store took the change.
    bool modifyMessageFlags(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask);

private:
    // Returns false without exception, so that a slot can pass the result straight on.
    bool notImplemented(quint64 action);
    // Must run once per request, after the result signal, since it tells the requester that the
    // action is over.
    void completeAction(bool success, quint64 action);
    void reportStoreFailure(quint64 action);

    // Set once in the constructor and used for status and completion. The service is also the
    // QObject parent, so it normally outlives this pointer's use.
    QMailMessageService *m_service;

    Q_DISABLE_COPY(QMailMessageSource)
};

#endif
