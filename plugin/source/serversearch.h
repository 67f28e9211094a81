#ifndef SERVERSEARCH_H
#define SERVERSEARCH_H

#include <searchtypes.h>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class AsDaemonRequest;
class QMailMessageKey;
class RequestHost;
class SearchKeyTranslation;

// The source's server-side search: one daemon mailbox search per QMF search, over the account's
// folders that the key selects, for the text and reception-time interval it asks for. The
// action ends as every daemon request's does; a search that cannot be sent, and a withdrawn
// one, end through the completion the source defers. A child of the source.
class ServerSearch : public QObject
{
    Q_OBJECT

public:
    // completeLater ends the running action on a later pass of the event loop, withdrawn if
    // the action is cancelled first.
    ServerSearch(RequestHost &host, std::function<void()> completeLater, QObject *parent);

    void start(const QMailMessageKey &filter, const QString &bodyText);
    void cancel();

private slots:
    void onSearchMailboxCompleted(int aStatus, qulonglong aAccountId, const Activesync::SearchMailboxResult &aResult,
                                  int aRequestId);

private:
    // The decimal identifiers of the account's folders that the translation selects.
    QStringList foldersToSearch(const SearchKeyTranslation &translation) const;
    void send(const Activesync::SearchQuery &query);

    RequestHost &host;
    std::function<void()> completeLater;
    // The daemon's identifier of the search last sent, until it completed; -1 when none is
    // outstanding (0 is a valid identifier).
    int lastSearchRequestId = -1;
    // The search that the daemon runs, until it has ended.
    QPointer<AsDaemonRequest> searchRequest;
};

#endif
