/*
 * Gives a message source its default behaviour, which either refuses a request or carries it out
 * on the local store alone. Refused requests go through notImplemented, which reports a status and
 * a failed completion before the slot returns. The delete, copy, move and flag slots queue a
 * zero-delay timer and return true at once; the queued step changes the store, emits the result
 * signal and then completes the action through the service. Action number 0 stands for none and
 * selects the completion signal without that argument. The queued steps need a running event loop
 * in the source's thread.
 */
#include "qmailmessagesource.h"

#include "qmailactionrequest_p.h"
#include "qmailmessageservice.h"

#include <QTimer>

// The reporting helpers dereference m_service, so the service must not be null. As QObject parent
// it also deletes the source.
QMailMessageSource::QMailMessageSource(QMailMessageService *service)
    : QObject(service)
    , m_service(service)
{
}

QMailMessageSource::~QMailMessageSource() = default;

QMailStore::MessageRemovalOption QMailMessageSource::messageRemovalOption() const
{
    // deleteMessages asks for this option when it removes, so a subclass that needs a trace of
    // deleted messages overrides it here.
    return QMailStore::NoRemovalRecord;
}

// Refuses a request synchronously: the failed completion is emitted before the slot returns, so a
// requester must be ready for that signal during its own call. The constant false lets a slot
// refuse in one return statement.
bool QMailMessageSource::notImplemented(quint64 action)
{
    m_service->updateStatus(QMailServiceAction::Status::ErrNotImplemented,
                            tr("This function is not currently supported."), m_service->accountId(),
                            QMailFolderId(), QMailMessageId(), action);
    completeAction(false, action);
    return false;
}

void QMailMessageSource::completeAction(bool success, quint64 action)
{
    // The choice of signal is made here once for the slots: action 7 emits
    // actionCompleted(success, 7), while 0 emits actionCompleted(success).
    if (action)
        emit m_service->actionCompleted(success, action);
    else
        emit m_service->actionCompleted(success);
}

// Serves the queued steps, whose slot has already returned true, so a failure can no longer be
// told by the return value. It also completes the action, so the calling step has to return
// afterwards and not complete it again.
void QMailMessageSource::reportStoreFailure(quint64 action)
{
    m_service->updateStatus(QMailServiceAction::Status::ErrFrameworkFault, tr("Unable to update the mail store"),
                            m_service->accountId(), QMailFolderId(), QMailMessageId(), action);
    completeAction(false, action);
}

// Setting and clearing are separate store updates, with setting first, so a bit in both masks ends
// up cleared: setMask 3 with unsetMask 2 leaves bit value 1 set and bit value 2 cleared. With two
// zero masks the store is not asked to change anything, yet the call succeeds and emits
// messagesFlagged.
bool QMailMessageSource::modifyMessageFlags(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask)
{
    QMailStore *store = QMailStore::instance();
    const QMailMessageKey key = QMailMessageKey::id(ids);
    bool ok = true;
    if (setMask && !store->updateMessagesMetaData(key, setMask, true))
        ok = false;
    // This update is tried even when the first one failed, so a false result does not mean that
    // the flags are unchanged.
    if (unsetMask && !store->updateMessagesMetaData(key, unsetMask, false))
        ok = false;
    if (ok)
        emit messagesFlagged(ids);
    return ok;
}

bool QMailMessageSource::retrieveFolderList(const QMailAccountId &, const QMailFolderId &, bool)
{
    // Passes 0 itself instead of calling the action form, so a subclass has to override both forms
    // to stop the refusals. The other refusing pairs are built the same way.
    return notImplemented(0);
}

bool QMailMessageSource::retrieveFolderList(const QMailAccountId &, const QMailFolderId &, bool, quint64 action)
{
    // The number goes into both the status and the completion, which ties the refusal to its
    // request.
    return notImplemented(action);
}

bool QMailMessageSource::retrieveMessageList(const QMailAccountId &, const QMailFolderId &, uint,
                                             const QMailMessageSortKey &)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveMessageList(const QMailAccountId &, const QMailFolderId &, uint,
                                             const QMailMessageSortKey &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveMessageLists(const QMailAccountId &, const QMailFolderIdList &, uint,
                                              const QMailMessageSortKey &)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveMessageLists(const QMailAccountId &, const QMailFolderIdList &, uint,
                                              const QMailMessageSortKey &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveNewMessages(const QMailAccountId &, const QMailFolderIdList &)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveNewMessages(const QMailAccountId &, const QMailFolderIdList &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveMessages(const QMailMessageIdList &, QMailRetrievalAction::RetrievalSpecification)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveMessages(const QMailMessageIdList &, QMailRetrievalAction::RetrievalSpecification,
                                          quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveMessagePart(const QMailMessagePart::Location &)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveMessagePart(const QMailMessagePart::Location &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveMessageRange(const QMailMessageId &, uint)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveMessageRange(const QMailMessageId &, uint, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveMessagePartRange(const QMailMessagePart::Location &, uint)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveMessagePartRange(const QMailMessagePart::Location &, uint, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::retrieveAll(const QMailAccountId &)
{
    return notImplemented(0);
}

bool QMailMessageSource::retrieveAll(const QMailAccountId &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::exportUpdates(const QMailAccountId &)
{
    return notImplemented(0);
}

bool QMailMessageSource::exportUpdates(const QMailAccountId &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::synchronize(const QMailAccountId &)
{
    return notImplemented(0);
}

bool QMailMessageSource::synchronize(const QMailAccountId &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::deleteMessages(const QMailMessageIdList &ids)
{
    return deleteMessages(ids, 0);
}

// Returning true says that the removal was queued, not that it worked. The ids are captured by
// value because the caller's list may be gone when the step runs, and passing this as the timer's
// context drops the step if the source is destroyed first.
bool QMailMessageSource::deleteMessages(const QMailMessageIdList &ids, quint64 action)
{
    // The store changes after the call has returned, as QMF's server expects of every source.
    QTimer::singleShot(0, this, [this, ids, action]() {
        if (!QMailStore::instance()->removeMessages(QMailMessageKey::id(ids), messageRemovalOption())) {
            reportStoreFailure(action);
            // The failure report has already completed the action, so leaving here prevents
            // messagesDeleted and a second completion.
            return;
        }
        // The result signal goes out before the completion, so a listener has the ids by the time
        // the action ends.
        if (action)
            emit messagesDeleted(ids, action);
        else
            emit messagesDeleted(ids);
        completeAction(true, action);
    });
    return true;
}

bool QMailMessageSource::copyMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId)
{
    return copyMessages(ids, destinationId, 0);
}

// Loads each message, turns it into a new one in the destination folder and collects the new ids.
// An empty list adds nothing, but still emits messagesCopied with an empty list and completes
// successfully.
bool QMailMessageSource::copyMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId,
                                      quint64 action)
{
    QTimer::singleShot(0, this, [this, ids, destinationId, action]() {
        QMailStore *store = QMailStore::instance();
        QMailMessageIdList copies;
        for (const QMailMessageId &id : ids) {
            // A copy is a new local message: it has no counterpart on the server yet.
            QMailMessage copy = store->message(id);
            // The original's id has to be cleared before the add, because the copy must be stored
            // under an id of its own.
            copy.setId(QMailMessageId());
            copy.setServerUid(QString());
            copy.setParentFolderId(destinationId);
            if (!store->addMessage(&copy)) {
                // The first failed add ends the whole request: later ids are not tried and
                // messagesCopied is not emitted.
                reportStoreFailure(action);
                return;
            }
            // This must follow addMessage, since the copy has no id until the store has assigned
            // one.
            copies.append(copy.id());
        }
        // Listeners receive the ids of the copies here, whereas messagesDeleted and messagesMoved
        // carry the ids that were passed in.
        if (action)
            emit messagesCopied(copies, action);
        else
            emit messagesCopied(copies);
        completeAction(true, action);
    });
    return true;
}

bool QMailMessageSource::moveMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId)
{
    return moveMessages(ids, destinationId, 0);
}

// Works on metadata alone, so a message keeps its id and its content is not loaded. Messages are
// updated one at a time, and the first failure stops the loop.
bool QMailMessageSource::moveMessages(const QMailMessageIdList &ids, const QMailFolderId &destinationId,
                                      quint64 action)
{
    QTimer::singleShot(0, this, [this, ids, destinationId, action]() {
        QMailStore *store = QMailStore::instance();
        for (const QMailMessageId &id : ids) {
            QMailMessageMetaData metaData = store->messageMetaData(id);
            // The old parent has to be saved before it is overwritten: a message moved from folder
            // 5 to folder 9 ends with previous parent 5 and parent 9. In the reverse order both
            // would be 9.
            metaData.setPreviousParentFolderId(metaData.parentFolderId());
            metaData.setParentFolderId(destinationId);
            if (!store->updateMessage(&metaData)) {
                reportStoreFailure(action);
                return;
            }
        }
        if (action)
            emit messagesMoved(ids, action);
        else
            emit messagesMoved(ids);
        completeAction(true, action);
    });
    return true;
}

bool QMailMessageSource::flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask)
{
    return flagMessages(ids, setMask, unsetMask, 0);
}

bool QMailMessageSource::flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask,
                                      quint64 action)
{
    QTimer::singleShot(0, this, [this, ids, setMask, unsetMask, action]() {
        // On success modifyMessageFlags has already emitted messagesFlagged, so only the
        // completion is left to send.
        if (!modifyMessageFlags(ids, setMask, unsetMask)) {
            reportStoreFailure(action);
            return;
        }
        completeAction(true, action);
    });
    return true;
}

bool QMailMessageSource::createFolder(const QString &, const QMailAccountId &, const QMailFolderId &)
{
    // Folder changes are refused rather than applied to the local store, unlike the message
    // changes above, so a subclass has to supply them.
    return notImplemented(0);
}

bool QMailMessageSource::createFolder(const QString &, const QMailAccountId &, const QMailFolderId &,
                                      quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::createStandardFolders(const QMailAccountId &)
{
    return notImplemented(0);
}

bool QMailMessageSource::createStandardFolders(const QMailAccountId &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::renameFolder(const QMailFolderId &, const QString &)
{
    return notImplemented(0);
}

bool QMailMessageSource::renameFolder(const QMailFolderId &, const QString &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::deleteFolder(const QMailFolderId &)
{
    return notImplemented(0);
}

bool QMailMessageSource::deleteFolder(const QMailFolderId &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::moveFolder(const QMailFolderId &, const QMailFolderId &)
{
    return notImplemented(0);
}

bool QMailMessageSource::moveFolder(const QMailFolderId &, const QMailFolderId &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::searchMessages(const QMailMessageKey &, const QString &, quint64,
                                        const QMailMessageSortKey &)
{
    // This default does not fall back to searching the local store, and it emits no
    // matchingMessageIds.
    return notImplemented(0);
}

bool QMailMessageSource::searchMessages(const QMailMessageKey &, const QString &, quint64,
                                        const QMailMessageSortKey &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::searchMessages(const QMailMessageKey &, const QString &, const QMailMessageSortKey &)
{
    return notImplemented(0);
}

bool QMailMessageSource::searchMessages(const QMailMessageKey &, const QString &, const QMailMessageSortKey &,
                                        quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::countMessages(const QMailMessageKey &, const QString &)
{
    return notImplemented(0);
}

bool QMailMessageSource::countMessages(const QMailMessageKey &, const QString &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::cancelSearch()
{
    // Cancelling is refused like the search itself, so a subclass that implements searchMessages
    // has to override this too before a search can be stopped.
    return notImplemented(0);
}

bool QMailMessageSource::cancelSearch(quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::prepareMessages(
    const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &)
{
    return notImplemented(0);
}

bool QMailMessageSource::prepareMessages(
    const QList<QPair<QMailMessagePart::Location, QMailMessagePart::Location> > &, quint64 action)
{
    return notImplemented(action);
}

bool QMailMessageSource::protocolRequest(const QMailAccountId &, const QString &, const QMailProtocolData &)
{
    // QMailProtocolData has to be the type that the header selects for the Qt version in use,
    // QVariantMap from Qt 6 on and QVariant before; otherwise this definition matches no
    // declaration.
    return notImplemented(0);
}

bool QMailMessageSource::protocolRequest(const QMailAccountId &, const QString &, const QMailProtocolData &,
                                         quint64 action)
{
    return notImplemented(action);
}
