/*
 * Declares the value type for one mail folder: its place in the tree, its status bits, the counts
 * reported for the server side and a map of free-form fields. Parents are held as ids rather than
 * pointers, so a copied folder stands alone and owns nothing of its parents. Changing a folder
 * object does not touch the store it was loaded from.
 */
#ifndef QMAILFOLDER_H
#define QMAILFOLDER_H

#include "qmailfolderfwd.h"
#include "qmailglobal.h"
#include "qmailid.h"

#include <QMap>
#include <QMetaType>
#include <QString>

class QMF_EXPORT QMailFolder : public QMailFolderFwd
{
public:
    // Status bits, assigned when the library is loaded: not constant expressions.
    static const quint64 &SynchronizationEnabled;
    // Test these with & in an if statement; a switch cannot take them as case labels.
    static const quint64 &Synchronized;
    static const quint64 &PartialContent;
    static const quint64 &Removed;
    static const quint64 &Incoming;
    static const quint64 &Outgoing;
    static const quint64 &Sent;
    static const quint64 &Trash;
    static const quint64 &Drafts;
    static const quint64 &Junk;
    static const quint64 &ChildCreationPermitted;
    static const quint64 &RenamePermitted;
    static const quint64 &DeletionPermitted;
    static const quint64 &NonMail;
    static const quint64 &MessagesPermitted;
    static const quint64 &ReadOnly;
    static const quint64 &Favourite;

    QMailFolder();
    // The name becomes the folder's path.
    QMailFolder(const QString &name, const QMailFolderId &parentFolderId = QMailFolderId(),
                const QMailAccountId &parentAccountId = QMailAccountId());
    // Loads the folder from QMailStore::instance(); an unknown id gives a default folder.
    explicit QMailFolder(const QMailFolderId &id);
    virtual ~QMailFolder();

    QMailFolderId id() const;
    void setId(const QMailFolderId &id);

    QString path() const;
    void setPath(const QString &path);

    // The path when no display name was set.
    QString displayName() const;
    void setDisplayName(const QString &name);

    QMailFolderId parentFolderId() const;
    void setParentFolderId(const QMailFolderId &id);

    QMailAccountId parentAccountId() const;
    void setParentAccountId(const QMailAccountId &id);

    quint64 status() const;
    void setStatus(quint64 newStatus);
    // Bits outside the mask keep their value, unlike in the one-argument form, which replaces the
    // whole word.
    void setStatus(quint64 mask, bool set);

    uint serverCount() const;
    void setServerCount(uint count);
    uint serverUnreadCount() const;
    void setServerUnreadCount(uint count);
    uint serverUndiscoveredCount() const;
    void setServerUndiscoveredCount(uint count);

    // A null string when the field is absent.
    QString customField(const QString &name) const;
    void setCustomField(const QString &name, const QString &value);
    void removeCustomField(const QString &name);
    // Refers to the folder's own map, so it must not outlive the folder, and it shows later
    // changes.
    const QMap<QString, QString> &customFields() const;

private:
    // Invalid (0) until set or loaded.
    QMailFolderId m_id;
    QString m_path;
    // Empty means that the path is shown instead.
    QString m_displayName;
    QMailFolderId m_parentFolderId;
    QMailAccountId m_parentAccountId;
    // Needs all 64 bits: PartialContent, for one, sits at position 33, which a 32-bit copy would
    // lose.
    quint64 m_status;
    uint m_serverCount;
    uint m_serverUnreadCount;
    uint m_serverUndiscoveredCount;
    QMap<QString, QString> m_customFields;
};

Q_DECLARE_METATYPE(QMailFolder)

#endif
