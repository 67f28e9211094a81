#ifndef QMAILSTORE_H
#define QMAILSTORE_H

#include "qmailaccount.h"
#include "qmailaccountconfiguration.h"
#include "qmailaccountkey.h"
#include "qmailaccountsortkey.h"
#include "qmailfolder.h"
#include "qmailfolderkey.h"
#include "qmailfoldersortkey.h"
#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailmessage.h"
#include "qmailmessagekey.h"
#include "qmailmessageremovalrecord.h"
#include "qmailmessagesortkey.h"

#include <QList>
#include <QObject>
#include <QScopedPointer>
#include <QString>
#include <QStringList>

class QMailStorePrivate;

// The mail store: accounts with their configurations, folders, message metadata and removal
// records, held in memory for the life of the process. One instance per process, shared by the
// host and every plugin through this shared library.
//
// Every change emits the matching signal with the affected ids synchronously, before the
// changing call returns. Ids are assigned in sequence per kind, as QMF's store assigns them: from
// 1 in a new data directory (QMF_DATA, else ~/.qmf; in the current line the generic data
// location's qmf/ unless only ~/.qmf holds a database), and never again to a later run or another
// process that uses the same directory, which keeps the sequences in a file there. Query results
// come in ascending id order (sort keys are accepted and ignored).
class QMF_EXPORT QMailStore : public QObject
{
    Q_OBJECT

public:
    enum ErrorCode {
        NoError = 0,
        InvalidId,
        ConstraintFailure,
        ContentInaccessible,
        NotYetImplemented,
        ContentNotRemoved,
        FrameworkFault,
        StorageInaccessible
    };

    enum MessageRemovalOption {
        NoRemovalRecord = 1,
        CreateRemovalRecord = 2
    };

    enum ReturnOption {
        ReturnAll,
        ReturnDistinct
    };

    static QMailStore *instance();
    ~QMailStore() override;

    // The result of the last operation that changes or loads something.
    ErrorCode lastError() const;

    // New objects get fresh ids, written back into the arguments. An object that already has an
    // id, or whose parent account or folder does not exist, is refused (ConstraintFailure).
    bool addAccount(QMailAccount *account, QMailAccountConfiguration *config);
    bool addFolder(QMailFolder *folder);
    bool addMessage(QMailMessage *message);
    bool addMessage(QMailMessageMetaData *metaData);
    bool addMessages(const QList<QMailMessage *> &messages);
    bool addMessages(const QList<QMailMessageMetaData *> &messages);

    // addAccount and updateAccount store an account without its standard Outbox folder: QMF's
    // store refuses one.
    bool updateAccount(QMailAccount *account, QMailAccountConfiguration *config = nullptr);
    bool updateAccountConfiguration(QMailAccountConfiguration *config);
    bool updateFolder(QMailFolder *folder);
    bool updateMessage(QMailMessage *message);
    bool updateMessage(QMailMessageMetaData *metaData);
    bool updateMessages(const QList<QMailMessage *> &messages);
    bool updateMessages(const QList<QMailMessageMetaData *> &messages);
    // Sets (set true) or clears the bits of status on every message that matches key.
    bool updateMessagesMetaData(const QMailMessageKey &key, quint64 status, bool set);

    // Removing an account removes its folders and messages; removing a folder removes its
    // sub-folders and the messages in all of them.
    bool removeAccount(const QMailAccountId &id);
    bool removeFolder(const QMailFolderId &id, MessageRemovalOption option = NoRemovalRecord);
    bool removeMessage(const QMailMessageId &id, MessageRemovalOption option = NoRemovalRecord);
    bool removeMessages(const QMailMessageKey &key, MessageRemovalOption option = NoRemovalRecord);

    int countAccounts(const QMailAccountKey &key = QMailAccountKey()) const;
    int countFolders(const QMailFolderKey &key = QMailFolderKey()) const;
    int countMessages(const QMailMessageKey &key = QMailMessageKey()) const;

    const QMailAccountIdList queryAccounts(const QMailAccountKey &key = QMailAccountKey(),
                                           const QMailAccountSortKey &sortKey = QMailAccountSortKey(),
                                           uint limit = 0, uint offset = 0) const;
    const QMailFolderIdList queryFolders(const QMailFolderKey &key = QMailFolderKey(),
                                         const QMailFolderSortKey &sortKey = QMailFolderSortKey(),
                                         uint limit = 0, uint offset = 0) const;
    const QMailMessageIdList queryMessages(const QMailMessageKey &key = QMailMessageKey(),
                                           const QMailMessageSortKey &sortKey = QMailMessageSortKey(),
                                           uint limit = 0, uint offset = 0) const;

    // An unknown id loads a default object and sets InvalidId.
    QMailAccount account(const QMailAccountId &id) const;
    QMailAccountConfiguration accountConfiguration(const QMailAccountId &id) const;
    QMailFolder folder(const QMailFolderId &id) const;
    QMailMessage message(const QMailMessageId &id) const;
    QMailMessage message(const QString &serverUid, const QMailAccountId &accountId) const;
    QMailMessageMetaData messageMetaData(const QMailMessageId &id) const;
    QMailMessageMetaData messageMetaData(const QString &serverUid, const QMailAccountId &accountId) const;
    // The matching messages with only the listed properties filled in (the rest default), in
    // ascending id order; ReturnDistinct drops every result equal to an earlier one.
    const QMailMessageMetaDataList messagesMetaData(const QMailMessageKey &key,
                                                    const QMailMessageKey::Properties &properties,
                                                    ReturnOption option = ReturnAll) const;

    // Records of the account's removed messages; of one folder only when parentFolderId is valid.
    const QMailMessageRemovalRecordList messageRemovalRecords(const QMailAccountId &parentAccountId,
                                                              const QMailFolderId &parentFolderId = QMailFolderId()) const;
    // Drops the account's records with these server uids, or all of them for an empty list.
    bool purgeMessageRemovalRecords(const QMailAccountId &accountId, const QStringList &serverUids = QStringList());

    // Not QMF API, test support: empties the store without emitting signals and starts ids from
    // 1 again, in the data directory's sequences too, so that test cases do not see each other's
    // data. Only for a directory that no other process is using.
    void clearContent();
    // Not QMF API, test support: how many whole messages were loaded (message(), and so every
    // QMailMessage made from an id) since the store was made or last cleared. QMF's store reads
    // a message's body from its content file for each of these, where metadata costs a row.
    int fullMessageLoads() const;

signals:
    void accountsAdded(const QMailAccountIdList &ids);
    void accountsUpdated(const QMailAccountIdList &ids);
    void accountsRemoved(const QMailAccountIdList &ids);
    void foldersAdded(const QMailFolderIdList &ids);
    void foldersUpdated(const QMailFolderIdList &ids);
    void foldersRemoved(const QMailFolderIdList &ids);
    void messagesAdded(const QMailMessageIdList &ids);
    void messagesUpdated(const QMailMessageIdList &ids);
    void messagesRemoved(const QMailMessageIdList &ids);

private:
    QMailStore();
    Q_DISABLE_COPY(QMailStore)

    QScopedPointer<QMailStorePrivate> d;
};

#endif
