#include "serversearch.h"

#include "asdaemonoperationrequest.h"
#include "daemoncall.h"
#include "requesthost.h"
#include "requestrouter.h"
#include "requestscheduler.h"
#include "searchcriteria.h"
#include "statuserrorcode.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <qmailfolder.h>
#include <qmailfolderkey.h>
#include <zelqmfcompat.h>
#include <qmailstore.h>

#include <QDebug>

#include <algorithm>
#include <vector>

namespace {

QString receivedText(const char *relation, const QDateTime &bound)
{
    return bound.isValid()
        ? QStringLiteral("and received %1 %2").arg(QLatin1String(relation), bound.toTimeSpec(Qt::UTC).toString(Qt::TextDate))
        : QString();
}

// The same options on every search.
Activesync::SearchMailboxOptions searchOptions()
{
    Activesync::SearchMailboxOptions options;
    options.rangeStart = -1;
    options.rangeEnd = -1;
    options.storeName = QString();
    options.language = QString();
    options.deepTraversal = false;
    options.rebuildResults = true;
    options.bodyPreference = 0;
    options.bodyType = Activesync::BodyTypeHtml;
    options.truncationSize = -1;
    options.mimeSupport = false;
    return options;
}

} // namespace

ServerSearch::ServerSearch(RequestHost &host, std::function<void()> completeLater, QObject *parent)
    : QObject(parent)
    , host(host)
    , completeLater(std::move(completeLater))
{
    connect(host.daemonInterface(),
            SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)),
            this, SLOT(onSearchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));
    // The identifier belongs to the daemon that went away; a new one may give it to another
    // request, which a later cancel() would then abort.
    connect(host.requestRouter(), &RequestRouter::daemonLost, this, [this] { lastSearchRequestId = -1; });
    // QMF withdraws a search this way too, not only through cancel(): its request is aborted at
    // the daemon with every other one, so nothing of it is left to abort or to wait for.
    host.onCancellation(this, [this](RequestHost::ErrorCode) {
        lastSearchRequestId = -1;
        searchRequest.clear();
    });
}

QStringList ServerSearch::foldersToSearch(const SearchKeyTranslation &translation) const
{
    const QMailFolderIdList accountFolderList = QMailStore::instance()->queryFolders(
        QMailFolderKey::parentAccountId(host.accountId(), QMailDataComparator::Equal), QMailFolderSortKey(), 0, 0);
    std::vector<quint64> accountFolders;
    accountFolders.reserve(size_t(accountFolderList.size()));
    for (const QMailFolderId &id : accountFolderList) {
        if (id.isValid())
            accountFolders.push_back(id.toULongLong());
    }
    std::sort(accountFolders.begin(), accountFolders.end());
    accountFolders.erase(std::unique(accountFolders.begin(), accountFolders.end()), accountFolders.end());

    const auto contains = [](const QVector<QMailFolderId> &ascending, quint64 number) {
        const auto at = std::lower_bound(ascending.cbegin(), ascending.cend(), number,
                                         [](const QMailFolderId &id, quint64 n) { return id.toULongLong() < n; });
        return at != ascending.cend() && at->toULongLong() == number;
    };
    QStringList texts;
    for (quint64 number : accountFolders) {
        if (translation.restricted && !contains(translation.includedFolders, number))
            continue;
        if (contains(translation.excludedFolders, number))
            continue;
        texts.append(QString::number(number, 10));
    }
    qMailLog(Messaging) << "server-side search in" << texts.size() << "folders";
    return texts;
}

void ServerSearch::start(const QMailMessageKey &filter, const QString &bodyText)
{
    qMailLog(Messaging) << "server-side search for messages in account" << host.accountId().toULongLong();

    const SearchKeyTranslation translation = translateSearchKey(filter);
    const QStringList folders = foldersToSearch(translation);
    if (folders.isEmpty()) {
        completeLater();
        return;
    }

    // Only a search that goes on to use the criteria warns about what they leave out of the key.
    translation.reportUnsupported();
    SearchCriteria criteria = translation.criteria;
    // A body text given with the search replaces whatever text the filter gave; its time
    // bounds stay.
    if (!bodyText.isEmpty())
        criteria.text = bodyText;
    if (criteria.text.isEmpty()) {
        qWarning() << "Empty search criteria text";
        completeLater();
        return;
    }

    const QDateTime start = criteria.interval.start;
    const QDateTime end = criteria.interval.end;
    qMailLog(Messaging) << "searching for messages with text" << criteria.text << receivedText("before", end)
                        << receivedText("after", start);

    Activesync::SearchQuery query;
    query.text = criteria.text;
    query.searchType = Activesync::SearchTypeMailbox;
    query.folders = folders;
    query.receivedAfter = start;
    query.receivedBefore = end;
    query.conversationId = QString();
    send(query);
}

void ServerSearch::send(const Activesync::SearchQuery &query)
{
    // The bound call holds its own copies of both records.
    Activesync::AsDBusInterface *daemon = host.daemonInterface();
    const qulonglong account = host.accountId().toULongLong();
    const Activesync::SearchMailboxOptions options = searchOptions();
    auto *request = new AsDaemonOperationRequest(
        host, host.accountId(),
        [daemon, account, query, options] { return DaemonCall::searchMailbox(daemon, account, query, options); },
        this);
    // The identifier is known once the daemon's answer is in.
    lastSearchRequestId = -1;
    connect(request, &AsDaemonRequest::accepted, this,
            [this](AsDaemonRequest *taken) { lastSearchRequestId = taken->requestIdentifier(); });
    searchRequest = request;
    const int result = host.scheduler()->addRequest(request);
    qMailLog(Messaging) << "result = " << result << "for AccountId=" << account;
}

void ServerSearch::cancel()
{
    if (lastSearchRequestId >= 0) {
        qMailLog(Messaging) << "aborting search request" << lastSearchRequestId;
        DaemonCall::abortRequest(host.daemonInterface(), lastSearchRequestId,
                                 daemonErrorCode(QMailServiceAction::Status::ErrCancel));
    }
    // The daemon never completes an aborted request: left in the scheduler, the search would
    // keep the service waiting and hold every later action of the account.
    if (searchRequest) {
        AsDaemonRequest *request = searchRequest.data();
        searchRequest.clear();
        // A search whose identifier has not come yet is aborted once it comes.
        if (request->isPending())
            request->abortWhenAccepted(daemonErrorCode(QMailServiceAction::Status::ErrCancel));
        if (host.scheduler()->withdraw(request))
            host.stopWaiting(Activesync::ResultOk);
    }
    completeLater();
}

void ServerSearch::onSearchMailboxCompleted(int aStatus, qulonglong aAccountId,
                                            const Activesync::SearchMailboxResult &aResult, int aRequestId)
{
    Q_UNUSED(aResult);
    if (aAccountId != host.accountId().toULongLong())
        return;
    qMailLog(Messaging) << "Search in mailbox COMPLETED signal received for the account" << aAccountId << "status"
                        << aStatus << "request-id" << aRequestId << ", last search request-id is"
                        << lastSearchRequestId;
    if (aRequestId == lastSearchRequestId)
        lastSearchRequestId = -1;
}
