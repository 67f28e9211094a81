#include "qmailstore.h"

#include "qmailkeyimpl_p.h"
#include "qmailkeymatcher_p.h"
#include "qmailstore_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <iterator>
#include <vector>

#include <sys/file.h>

namespace {

// Where QMF keeps its store: QMF_DATA, else the line's default. The current line moved the
// default under the generic data location but keeps using an older store it finds in ~/.qmf.
QString dataDirectory()
{
    const QString configured = qEnvironmentVariable("QMF_DATA");
    if (!configured.isEmpty())
        return configured;
    const QString home = QDir::homePath() + QLatin1String("/.qmf");
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const QString generic =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/qmf");
    if (QFile::exists(home + QLatin1String("/database")) && !QFile::exists(generic + QLatin1String("/database")))
        return home;
    return generic;
#else
    return home;
#endif
}

// The store's content lives in memory, but its ids come from a small file in the data
// directory, as QMF's database hands them out: in sequence, per kind, never again to a later run
// or to another process that shares the directory. The file holds the next id of each kind, one
// "<kind> <next id>" line each, and is read and rewritten under an exclusive lock for every
// batch of ids, so processes that share it interleave without handing out an id twice. The
// store never writes anywhere else.
class IdSequences
{
public:
    enum Kind { Account, Folder, Message, KindCount };

    // The first of `count` consecutive ids of that kind, which nobody is given again.
    quint64 take(Kind kind, quint64 count)
    {
        // This process's own counters stay the floor: should the file be lost, ids still never
        // go back within a run.
        quint64 next[KindCount];
        std::copy(std::begin(local), std::end(local), std::begin(next));
        const bool locked = open() && ::flock(file.handle(), LOCK_EX) == 0;
        if (locked)
            readInto(next);
        const quint64 first = next[kind];
        next[kind] = first + count;
        if (locked) {
            write(next);
            ::flock(file.handle(), LOCK_UN);
        }
        std::copy(std::begin(next), std::end(next), std::begin(local));
        return first;
    }

    // Starts every kind from 1 again, in the file too (clearContent).
    void restart()
    {
        std::fill(std::begin(local), std::end(local), quint64(1));
        if (open() && ::flock(file.handle(), LOCK_EX) == 0) {
            write(local);
            ::flock(file.handle(), LOCK_UN);
        }
    }

    QString lastWriteError() const { return writeError; }

private:
    static const char *name(int kind)
    {
        static const char *const names[KindCount] = {"account", "folder", "message"};
        return names[kind];
    }

    bool open()
    {
        if (file.isOpen())
            return true;
        if (unusable)
            return false;
        const QString directory = dataDirectory();
        file.setFileName(directory + QLatin1String("/idsequences"));
        if (!QDir().mkpath(directory))
            writeError = QStringLiteral("cannot make the directory %1").arg(directory);
        else if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            writeError = file.errorString();
        else
            return true;
        // The store goes on with this process's counters: nothing is lost, but ids may repeat
        // those of another run. Said once, not for every id.
        unusable = true;
        qWarning("QMailStore: cannot keep ids in %s: %s; this process numbers on its own",
                 qPrintable(file.fileName()), qPrintable(writeError));
        return false;
    }

    // Raises next[] to what the file says; a line it cannot read is named once and skipped.
    void readInto(quint64 *next)
    {
        file.seek(0);
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> fields = line.split(' ');
            bool ok = false;
            const quint64 value = fields.size() == 2 ? fields.at(1).toULongLong(&ok) : 0;
            int kind = 0;
            while (kind < KindCount && fields.first() != name(kind))
                ++kind;
            if (!ok || kind == KindCount || value == 0) {
                if (!warnedUnreadable) {
                    warnedUnreadable = true;
                    qWarning("QMailStore: %s has a line it cannot read (\"%s\"); ignored",
                             qPrintable(file.fileName()), line.left(80).constData());
                }
                continue;
            }
            next[kind] = std::max(next[kind], value);
        }
    }

    void write(const quint64 *next)
    {
        QByteArray text;
        for (int kind = 0; kind < KindCount; ++kind)
            text += QByteArray(name(kind)) + ' ' + QByteArray::number(next[kind]) + '\n';
        // The numbers only grow, so the text is never shorter than before unless restarted;
        // resizing after the write keeps the file whole should the write fail part-way.
        if (!file.seek(0) || file.write(text) != text.size() || !file.resize(text.size())) {
            if (writeError.isEmpty())
                qWarning("QMailStore: cannot write %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
            writeError = file.errorString();
            return;
        }
        writeError.clear();
    }

    QFile file;
    quint64 local[KindCount] = {1, 1, 1};
    bool unusable = false;
    bool warnedUnreadable = false;
    QString writeError;
};

IdSequences &sequences()
{
    static IdSequences instance;
    return instance;
}

template <typename IdList>
IdList page(const IdList &ids, uint limit, uint offset)
{
    if (offset == 0 && limit == 0)
        return ids;
    return ids.mid(int(qMin<uint>(offset, uint(ids.size()))), limit == 0 ? -1 : int(limit));
}

// The message as a metadata query with these properties hands it out: what was not asked for is
// left at its default, as QMF's store reads only the columns asked for.
QMailMessageMetaData selected(const QMailMessageMetaData &message, QMailMessageKey::Properties properties)
{
    QMailMessageMetaData result;
    if (properties & QMailMessageKey::Id)
        result.setId(message.id());
    if (properties & QMailMessageKey::Type)
        result.setMessageType(message.messageType());
    if (properties & QMailMessageKey::ParentFolderId)
        result.setParentFolderId(message.parentFolderId());
    if (properties & QMailMessageKey::Sender)
        result.setFrom(message.from());
    if (properties & QMailMessageKey::Recipients)
        result.setRecipients(message.recipients());
    if (properties & QMailMessageKey::Subject)
        result.setSubject(message.subject());
    if (properties & QMailMessageKey::TimeStamp)
        result.setDate(message.date());
    if (properties & QMailMessageKey::Status)
        result.setStatus(message.status());
    if (properties & QMailMessageKey::ReceptionTimeStamp)
        result.setReceivedDate(message.receivedDate());
    if (properties & QMailMessageKey::ServerUid)
        result.setServerUid(message.serverUid());
    if (properties & QMailMessageKey::Size)
        result.setSize(message.size());
    if (properties & QMailMessageKey::ParentAccountId)
        result.setParentAccountId(message.parentAccountId());
    if (properties & QMailMessageKey::PreviousParentFolderId)
        result.setPreviousParentFolderId(message.previousParentFolderId());
    if (properties & QMailMessageKey::Preview)
        result.setPreview(message.preview());
    if (properties & QMailMessageKey::Custom) {
        for (auto it = message.customFields().cbegin(); it != message.customFields().cend(); ++it)
            result.setCustomField(it.key(), it.value());
    }
    return result;
}

bool sameMetaData(const QMailMessageMetaData &a, const QMailMessageMetaData &b)
{
    return a.id() == b.id() && a.messageType() == b.messageType() && a.parentFolderId() == b.parentFolderId()
        && a.from() == b.from() && a.recipients() == b.recipients() && a.subject() == b.subject()
        && a.date() == b.date() && a.status() == b.status() && a.receivedDate() == b.receivedDate()
        && a.serverUid() == b.serverUid() && a.size() == b.size() && a.parentAccountId() == b.parentAccountId()
        && a.previousParentFolderId() == b.previousParentFolderId() && a.preview() == b.preview()
        && a.customFields() == b.customFields();
}

} // namespace

class QMailStorePrivate
{
public:
    struct AccountEntry
    {
        QMailAccount account;
        QMailAccountConfiguration configuration;
    };

    QMailKeyMatcher matcher() const { return QMailKeyMatcher(folders); }

    QMailMessageIdList matchingMessages(const QMailMessageKey &key) const
    {
        QMailMessageIdList result;
        if (namesOnlyIds(key)) {
            // The commonest query of all (a message's own update, say): the same result as
            // below, without building a set of candidates for a list that is usually one id.
            const QVariantList &values = key.arguments().first().valueList;
            std::vector<quint64> ids;
            ids.reserve(size_t(values.size()));
            for (const QVariant &value : values)
                ids.push_back(qvariant_cast<QMailMessageId>(value).toULongLong());
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
            for (const quint64 id : ids) {
                const auto it = messages.constFind(id);
                if (it != messages.cend())
                    result.append(it.value().id());
            }
            return result;
        }
        const QMailKeyMatcher keyMatcher = matcher();
        QSet<quint64> candidates;
        int boundingArgument = -1;
        if (namedIds(key, &candidates, &boundingArgument)) {
            // QMF's store is indexed by id: a key that names its messages costs a lookup per
            // named id, not a pass over the whole store. Each candidate is still checked against
            // the rest of the key, so the result is exactly that of the scan below, in the same
            // order. The argument that named the candidates is left out of that check (a named
            // message matches it by being named): the matcher would walk its whole list once
            // per message.
            QMailMessageKey rest = key;
            if (boundingArgument >= 0) {
                QList<QMailMessageKey::ArgumentType> arguments = key.arguments();
                arguments.removeAt(boundingArgument);
                rest = QMailKeyImpl<QMailMessageKey>::make(arguments, key.subKeys(), key.combiner(), false);
            } else if (key.combiner() == QMailKey::Or && key.subKeys().isEmpty()) {
                // Nothing but id lists, any one of which a candidate is in.
                rest = QMailMessageKey();
            }
            const bool everyCandidate = rest.isEmpty();
            QList<quint64> sorted(candidates.cbegin(), candidates.cend());
            std::sort(sorted.begin(), sorted.end());
            for (const quint64 id : qAsConst(sorted)) {
                const auto it = messages.constFind(id);
                if (it != messages.cend() && (everyCandidate || keyMatcher.matches(rest, it.value())))
                    result.append(it.value().id());
            }
            return result;
        }
        for (auto it = messages.cbegin(); it != messages.cend(); ++it) {
            if (keyMatcher.matches(key, it.value()))
                result.append(it.value().id());
        }
        return result;
    }

    // A key of one list of ids and nothing else (QMailMessageKey::id(ids)).
    static bool namesOnlyIds(const QMailMessageKey &key)
    {
        if (key.isNegated() || !key.subKeys().isEmpty() || key.arguments().size() != 1)
            return false;
        const QMailMessageKey::ArgumentType &argument = key.arguments().first();
        return argument.property == QMailMessageKey::Id
               && (argument.op == QMailKey::Equal || argument.op == QMailKey::Includes);
    }

    // Whether every message that the key can match is among a set of ids that the key itself
    // names; if so, *ids receives that set. An And node is bounded by any one of its bounded
    // arguments or sub-keys (the smallest is taken), an Or node only when all of its parts are;
    // a negated node never is. *boundingArgument is the index of the argument of an And node
    // that gave the set, or -1 when the set comes from elsewhere.
    static bool namedIds(const QMailMessageKey &key, QSet<quint64> *ids, int *boundingArgument)
    {
        *boundingArgument = -1;
        if (key.isNegated() || key.isEmpty())
            return false;
        const bool any = key.combiner() == QMailKey::Or;
        QSet<quint64> found;
        bool bounded = false;
        const QList<QMailMessageKey::ArgumentType> &arguments = key.arguments();
        for (int index = 0; index < arguments.size(); ++index) {
            const QMailMessageKey::ArgumentType &argument = arguments.at(index);
            const bool names = argument.property == QMailMessageKey::Id
                && (argument.op == QMailKey::Equal || argument.op == QMailKey::Includes);
            if (!names) {
                if (any)
                    return false;
                continue;
            }
            QSet<quint64> listed;
            for (const QVariant &value : argument.valueList)
                listed.insert(qvariant_cast<QMailMessageId>(value).toULongLong());
            if (any) {
                found.unite(listed);
            } else if (!bounded || listed.size() < found.size()) {
                found = listed;
                *boundingArgument = index;
            }
            bounded = true;
        }
        for (const QMailMessageKey &subKey : key.subKeys()) {
            QSet<quint64> listed;
            int unused = -1;
            if (!namedIds(subKey, &listed, &unused)) {
                if (any)
                    return false;
                continue;
            }
            if (any) {
                found.unite(listed);
            } else if (!bounded || listed.size() < found.size()) {
                found = listed;
                *boundingArgument = -1;
            }
            bounded = true;
        }
        if (bounded)
            *ids = found;
        else
            *boundingArgument = -1;
        return bounded;
    }

    QMailFolderIdList matchingFolders(const QMailFolderKey &key) const
    {
        const QMailKeyMatcher keyMatcher = matcher();
        QMailFolderIdList result;
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            if (keyMatcher.matches(key, it.value()))
                result.append(it.value().id());
        }
        return result;
    }

    QMailAccountIdList matchingAccounts(const QMailAccountKey &key) const
    {
        const QMailKeyMatcher keyMatcher = matcher();
        QMailAccountIdList result;
        for (auto it = accounts.cbegin(); it != accounts.cend(); ++it) {
            if (keyMatcher.matches(key, it.value().account))
                result.append(it.value().account.id());
        }
        return result;
    }

    // The folder and every folder below it, parents before children.
    QMailFolderIdList folderTree(const QMailFolderId &root) const
    {
        QMailFolderIdList result{root};
        for (int i = 0; i < result.size(); ++i) {
            for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
                if (it.value().parentFolderId() == result.at(i) && !result.contains(it.value().id()))
                    result.append(it.value().id());
            }
        }
        return result;
    }

    // Drops the messages; returns their ids in ascending order.
    QMailMessageIdList dropMessages(const QMailMessageIdList &ids, QMailStore::MessageRemovalOption option)
    {
        QMailMessageIdList removed;
        for (const QMailMessageId &id : ids) {
            const auto it = messages.find(id.toULongLong());
            if (it == messages.end())
                continue;
            const QMailMessageMetaData &message = it.value();
            if (option == QMailStore::CreateRemovalRecord) {
                removalRecords.append(QMailMessageRemovalRecord(message.parentAccountId(), message.serverUid(),
                                                                message.parentFolderId()));
            }
            removed.append(id);
            messages.erase(it);
        }
        std::sort(removed.begin(), removed.end());
        return removed;
    }

    // QMF's store keeps no standard Outbox folder for an account: outgoing messages are found by
    // their Outbox status bit, wherever they are filed.
    static QMailAccount storable(const QMailAccount &account)
    {
        QMailAccount stored = account;
        stored.setStandardFolder(QMailFolder::OutboxFolder, QMailFolderId());
        return stored;
    }

    bool accountExists(const QMailAccountId &id) const { return accounts.contains(id.toULongLong()); }
    bool folderExists(const QMailFolderId &id) const { return folders.contains(id.toULongLong()); }

    // A parent that is set must exist.
    bool parentsExist(const QMailAccountId &accountId, const QMailFolderId &folderId) const
    {
        return (!accountId.isValid() || accountExists(accountId)) && (!folderId.isValid() || folderExists(folderId));
    }

    QMap<quint64, AccountEntry> accounts;
    QMap<quint64, QMailFolder> folders;
    QMap<quint64, QMailMessageMetaData> messages;
    QMailMessageRemovalRecordList removalRecords;
    QMailStore::ErrorCode lastError = QMailStore::NoError;
    int fullMessageLoads = 0;
};

QMailStore *QMailStore::instance()
{
    static QMailStore store;
    return &store;
}

QMailStore::QMailStore()
    : d(new QMailStorePrivate)
{
}

QMailStore::~QMailStore() = default;

QMailStore::ErrorCode QMailStore::lastError() const
{
    return d->lastError;
}

bool QMailStore::addAccount(QMailAccount *account, QMailAccountConfiguration *config)
{
    if (!account || account->id().isValid()) {
        d->lastError = ConstraintFailure;
        return false;
    }
    const QMailAccountId id(sequences().take(IdSequences::Account, 1));
    account->setId(id);
    QMailStorePrivate::AccountEntry entry;
    entry.account = QMailStorePrivate::storable(*account);
    if (config) {
        config->setId(id);
        entry.configuration = *config;
    } else {
        entry.configuration.setId(id);
    }
    d->accounts.insert(id.toULongLong(), entry);
    d->lastError = NoError;
    emit accountsAdded(QMailAccountIdList{id});
    return true;
}

bool QMailStore::addFolder(QMailFolder *folder)
{
    if (!folder || folder->id().isValid() || !d->parentsExist(folder->parentAccountId(), folder->parentFolderId())) {
        d->lastError = ConstraintFailure;
        return false;
    }
    const QMailFolderId id(sequences().take(IdSequences::Folder, 1));
    folder->setId(id);
    d->folders.insert(id.toULongLong(), *folder);
    d->lastError = NoError;
    emit foldersAdded(QMailFolderIdList{id});
    return true;
}

bool QMailStore::addMessage(QMailMessage *message)
{
    return addMessage(static_cast<QMailMessageMetaData *>(message));
}

bool QMailStore::addMessage(QMailMessageMetaData *metaData)
{
    return addMessages(QList<QMailMessageMetaData *>{metaData});
}

bool QMailStore::addMessages(const QList<QMailMessage *> &messages)
{
    QList<QMailMessageMetaData *> metaData;
    for (QMailMessage *message : messages)
        metaData.append(message);
    return addMessages(metaData);
}

bool QMailStore::addMessages(const QList<QMailMessageMetaData *> &messages)
{
    // All or nothing: check every message before the first is stored.
    for (const QMailMessageMetaData *message : messages) {
        if (!message || message->id().isValid()
            || !d->parentsExist(message->parentAccountId(), message->parentFolderId())) {
            d->lastError = ConstraintFailure;
            return false;
        }
    }
    QMailMessageIdList ids;
    quint64 next = messages.isEmpty() ? 0 : sequences().take(IdSequences::Message, quint64(messages.size()));
    for (QMailMessageMetaData *message : messages) {
        const QMailMessageId id(next++);
        message->setId(id);
        d->messages.insert(id.toULongLong(), *message);
        ids.append(id);
    }
    d->lastError = NoError;
    if (!ids.isEmpty())
        emit messagesAdded(ids);
    return true;
}

bool QMailStore::updateAccount(QMailAccount *account, QMailAccountConfiguration *config)
{
    if (!account || !d->accountExists(account->id())) {
        d->lastError = InvalidId;
        return false;
    }
    QMailStorePrivate::AccountEntry &entry = d->accounts[account->id().toULongLong()];
    entry.account = QMailStorePrivate::storable(*account);
    if (config) {
        config->setId(account->id());
        entry.configuration = *config;
    }
    d->lastError = NoError;
    emit accountsUpdated(QMailAccountIdList{account->id()});
    return true;
}

bool QMailStore::updateAccountConfiguration(QMailAccountConfiguration *config)
{
    if (!config || !d->accountExists(config->id())) {
        d->lastError = InvalidId;
        return false;
    }
    d->accounts[config->id().toULongLong()].configuration = *config;
    d->lastError = NoError;
    emit accountsUpdated(QMailAccountIdList{config->id()});
    return true;
}

bool QMailStore::updateFolder(QMailFolder *folder)
{
    if (!folder || !d->folderExists(folder->id())) {
        d->lastError = InvalidId;
        return false;
    }
    if (!d->parentsExist(folder->parentAccountId(), folder->parentFolderId())
        || d->folderTree(folder->id()).contains(folder->parentFolderId())) {
        // Also refuses to make a folder its own ancestor.
        d->lastError = ConstraintFailure;
        return false;
    }
    d->folders.insert(folder->id().toULongLong(), *folder);
    d->lastError = NoError;
    emit foldersUpdated(QMailFolderIdList{folder->id()});
    return true;
}

bool QMailStore::updateMessage(QMailMessage *message)
{
    return updateMessage(static_cast<QMailMessageMetaData *>(message));
}

bool QMailStore::updateMessage(QMailMessageMetaData *metaData)
{
    return updateMessages(QList<QMailMessageMetaData *>{metaData});
}

bool QMailStore::updateMessages(const QList<QMailMessage *> &messages)
{
    QList<QMailMessageMetaData *> metaData;
    for (QMailMessage *message : messages)
        metaData.append(message);
    return updateMessages(metaData);
}

bool QMailStore::updateMessages(const QList<QMailMessageMetaData *> &messages)
{
    for (const QMailMessageMetaData *message : messages) {
        if (!message || !d->messages.contains(message->id().toULongLong())) {
            d->lastError = InvalidId;
            return false;
        }
        if (!d->parentsExist(message->parentAccountId(), message->parentFolderId())) {
            d->lastError = ConstraintFailure;
            return false;
        }
    }
    QMailMessageIdList ids;
    for (const QMailMessageMetaData *message : messages) {
        d->messages.insert(message->id().toULongLong(), *message);
        ids.append(message->id());
    }
    d->lastError = NoError;
    if (!ids.isEmpty())
        emit messagesUpdated(ids);
    return true;
}

bool QMailStore::updateMessagesMetaData(const QMailMessageKey &key, quint64 status, bool set)
{
    const QMailMessageIdList ids = d->matchingMessages(key);
    for (const QMailMessageId &id : ids)
        d->messages[id.toULongLong()].setStatus(status, set);
    d->lastError = NoError;
    if (!ids.isEmpty())
        emit messagesUpdated(ids);
    return true;
}

bool QMailStore::removeAccount(const QMailAccountId &id)
{
    if (!d->accountExists(id)) {
        d->lastError = InvalidId;
        return false;
    }
    const QMailMessageIdList messageIds = d->matchingMessages(QMailMessageKey::parentAccountId(id));
    const QMailFolderIdList folderIds = d->matchingFolders(QMailFolderKey::parentAccountId(id));
    // The account's removal records go with it: no service is left to act on them.
    const QMailMessageIdList removedMessages = d->dropMessages(messageIds, NoRemovalRecord);
    for (const QMailFolderId &folderId : folderIds)
        d->folders.remove(folderId.toULongLong());
    d->accounts.remove(id.toULongLong());
    purgeMessageRemovalRecords(id);
    d->lastError = NoError;

    if (!removedMessages.isEmpty())
        emit messagesRemoved(removedMessages);
    if (!folderIds.isEmpty())
        emit foldersRemoved(folderIds);
    emit accountsRemoved(QMailAccountIdList{id});
    return true;
}

bool QMailStore::removeFolder(const QMailFolderId &id, MessageRemovalOption option)
{
    if (!d->folderExists(id)) {
        d->lastError = InvalidId;
        return false;
    }
    QMailFolderIdList folderIds = d->folderTree(id);
    const QMailMessageIdList removedMessages =
        d->dropMessages(d->matchingMessages(QMailMessageKey::parentFolderId(folderIds)), option);
    for (const QMailFolderId &folderId : folderIds)
        d->folders.remove(folderId.toULongLong());
    std::sort(folderIds.begin(), folderIds.end());
    d->lastError = NoError;

    if (!removedMessages.isEmpty())
        emit messagesRemoved(removedMessages);
    emit foldersRemoved(folderIds);
    return true;
}

bool QMailStore::removeMessage(const QMailMessageId &id, MessageRemovalOption option)
{
    if (!d->messages.contains(id.toULongLong())) {
        d->lastError = InvalidId;
        return false;
    }
    const QMailMessageIdList removed = d->dropMessages(QMailMessageIdList{id}, option);
    d->lastError = NoError;
    emit messagesRemoved(removed);
    return true;
}

bool QMailStore::removeMessages(const QMailMessageKey &key, MessageRemovalOption option)
{
    const QMailMessageIdList removed = d->dropMessages(d->matchingMessages(key), option);
    d->lastError = NoError;
    if (!removed.isEmpty())
        emit messagesRemoved(removed);
    return true;
}

int QMailStore::countAccounts(const QMailAccountKey &key) const
{
    return d->matchingAccounts(key).size();
}

int QMailStore::countFolders(const QMailFolderKey &key) const
{
    return d->matchingFolders(key).size();
}

int QMailStore::countMessages(const QMailMessageKey &key) const
{
    return d->matchingMessages(key).size();
}

const QMailAccountIdList QMailStore::queryAccounts(const QMailAccountKey &key, const QMailAccountSortKey &sortKey,
                                                   uint limit, uint offset) const
{
    Q_UNUSED(sortKey)
    return page(d->matchingAccounts(key), limit, offset);
}

const QMailFolderIdList QMailStore::queryFolders(const QMailFolderKey &key, const QMailFolderSortKey &sortKey,
                                                 uint limit, uint offset) const
{
    Q_UNUSED(sortKey)
    return page(d->matchingFolders(key), limit, offset);
}

const QMailMessageIdList QMailStore::queryMessages(const QMailMessageKey &key, const QMailMessageSortKey &sortKey,
                                                   uint limit, uint offset) const
{
    Q_UNUSED(sortKey)
    return page(d->matchingMessages(key), limit, offset);
}

QMailAccount QMailStore::account(const QMailAccountId &id) const
{
    const auto it = d->accounts.constFind(id.toULongLong());
    d->lastError = it == d->accounts.constEnd() ? InvalidId : NoError;
    return it == d->accounts.constEnd() ? QMailAccount() : it.value().account;
}

QMailAccountConfiguration QMailStore::accountConfiguration(const QMailAccountId &id) const
{
    const auto it = d->accounts.constFind(id.toULongLong());
    d->lastError = it == d->accounts.constEnd() ? InvalidId : NoError;
    if (it == d->accounts.constEnd()) {
        // QMF's store says so, with the process id first, when the query finds nothing.
        qWarning("%lld Unable to accountConfiguration", QCoreApplication::applicationPid());
        return QMailAccountConfiguration();
    }
    return it.value().configuration;
}

QMailFolder QMailStore::folder(const QMailFolderId &id) const
{
    const auto it = d->folders.constFind(id.toULongLong());
    d->lastError = it == d->folders.constEnd() ? InvalidId : NoError;
    return it == d->folders.constEnd() ? QMailFolder() : it.value();
}

QMailMessage QMailStore::message(const QMailMessageId &id) const
{
    ++d->fullMessageLoads;
    QMailMessage result;
    static_cast<QMailMessageMetaData &>(result) = messageMetaData(id);
    return result;
}

QMailMessage QMailStore::message(const QString &serverUid, const QMailAccountId &accountId) const
{
    ++d->fullMessageLoads;
    QMailMessage result;
    static_cast<QMailMessageMetaData &>(result) = messageMetaData(serverUid, accountId);
    return result;
}

QMailMessageMetaData QMailStore::messageMetaData(const QMailMessageId &id) const
{
    const auto it = d->messages.constFind(id.toULongLong());
    d->lastError = it == d->messages.constEnd() ? InvalidId : NoError;
    return it == d->messages.constEnd() ? QMailMessageMetaData() : it.value();
}

QMailMessageMetaData QMailStore::messageMetaData(const QString &serverUid, const QMailAccountId &accountId) const
{
    for (auto it = d->messages.cbegin(); it != d->messages.cend(); ++it) {
        if (it.value().parentAccountId() == accountId && it.value().serverUid() == serverUid) {
            d->lastError = NoError;
            return it.value();
        }
    }
    d->lastError = InvalidId;
    return QMailMessageMetaData();
}

const QMailMessageMetaDataList QMailStore::messagesMetaData(const QMailMessageKey &key,
                                                            const QMailMessageKey::Properties &properties,
                                                            ReturnOption option) const
{
    QMailMessageMetaDataList result;
    const QMailMessageIdList ids = d->matchingMessages(key);
    result.reserve(ids.size());
    for (const QMailMessageId &id : ids) {
        const QMailMessageMetaData found = selected(d->messages.value(id.toULongLong()), properties);
        if (option == ReturnDistinct
            && std::any_of(result.cbegin(), result.cend(),
                           [&found](const QMailMessageMetaData &earlier) { return sameMetaData(earlier, found); }))
            continue;
        result.append(found);
    }
    d->lastError = NoError;
    return result;
}

const QMailMessageRemovalRecordList QMailStore::messageRemovalRecords(const QMailAccountId &parentAccountId,
                                                                      const QMailFolderId &parentFolderId) const
{
    QMailMessageRemovalRecordList result;
    for (const QMailMessageRemovalRecord &record : qAsConst(d->removalRecords)) {
        if (record.parentAccountId() == parentAccountId
            && (!parentFolderId.isValid() || record.parentFolderId() == parentFolderId))
            result.append(record);
    }
    return result;
}

bool QMailStore::purgeMessageRemovalRecords(const QMailAccountId &accountId, const QStringList &serverUids)
{
    const QSet<QString> uids(serverUids.cbegin(), serverUids.cend());
    auto it = d->removalRecords.begin();
    while (it != d->removalRecords.end()) {
        if (it->parentAccountId() == accountId && (uids.isEmpty() || uids.contains(it->serverUid())))
            it = d->removalRecords.erase(it);
        else
            ++it;
    }
    d->lastError = NoError;
    return true;
}

void QMailStore::clearContent()
{
    d.reset(new QMailStorePrivate);
    sequences().restart();
}

int QMailStore::fullMessageLoads() const
{
    return d->fullMessageLoads;
}

QString qmfStorageErrorMessage()
{
    return sequences().lastWriteError();
}
