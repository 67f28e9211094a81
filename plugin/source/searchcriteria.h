#ifndef SEARCHCRITERIA_H
#define SEARCHCRITERIA_H

#include <qmailid.h>
#include <qmailkeyargument.h>
#include <qmailmessagekey.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

// What the daemon's mailbox search can be given of a QMF search key: one free text and one
// interval of reception time. The folders to search travel separately.
class SearchCriteria
{
public:
    // Both bounds are exclusive; an invalid bound means the interval is open on that side.
    class TimeInterval
    {
    public:
        TimeInterval() = default;
        TimeInterval(const QDateTime &start, const QDateTime &end);

        QDateTime start;
        QDateTime end;
    };

    // A time criterion: no text.
    SearchCriteria(const QDateTime &start, const QDateTime &end);
    // A text criterion: the text and the priority of the property that supplied it.
    SearchCriteria(const TimeInterval &interval, const QString &text, int textPriority);

    // Neither bound set and no text: such a criterion says nothing and is never combined.
    bool isEmpty() const;

    TimeInterval interval;
    QString text;
    // Decides which text survives a combination; -1 when there is no text.
    int textPriority;
};

// The message source's own helpers for ZelSource::searchMessages. They keep no state; unsupported
// parts of a key are dropped, some of them with a warning.

// What a search takes from its key, the folders and the criteria, read in one walk of the key
// tree: on a large key, going to a node's memory costs more than the work done there.
class SearchKeyTranslation
{
public:
    // Writes the warnings about the parts of the key the criteria leave out, in the order the
    // walk met them. The search writes them only once it goes on to use the criteria.
    void reportUnsupported() const;

    // The folders the search is restricted to and the folders it leaves out, looked up in
    // QMailStore::instance(). Without a restriction includedFolders is empty; with one, an
    // empty includedFolders selects no folder (a key no folder can match). Both in ascending
    // order of their ids, without duplicates.
    bool restricted = false;
    QVector<QMailFolderId> includedFolders;
    QVector<QMailFolderId> excludedFolders;
    // The text and reception-time interval of the whole key tree, without the text and time
    // conditions that stand under a negation (each left out with a warning).
    SearchCriteria criteria = SearchCriteria(QDateTime(), QDateTime());

    struct Unsupported
    {
        enum Kind { Comparator, Property, CombinerMissing, CombinerUnknown, Negated };
        Kind kind;
        int first;
        int second;
    };
    QList<Unsupported> unsupported;
};

SearchKeyTranslation translateSearchKey(const QMailMessageKey &key);

#endif
