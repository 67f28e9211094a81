#include "requestrouter.h"

#include "asdaemonrequest.h"

#include <asdaemoncodes.h>
#include <asdbusinterface.h>
#include <zelqmfcompat.h>

#include <QDBusServiceWatcher>
#include <QPointer>

namespace {

// The identifier of a request that has not reached the daemon (AsDaemonRequest).
constexpr int unexecutedId = Activesync::NoRequestId;

} // namespace

RequestRouter::RequestRouter(Activesync::AsDBusInterface *daemon, QObject *parent)
    : QObject(parent)
    , ownerWatcher(new QDBusServiceWatcher(daemon->service(), daemon->connection(),
                                           QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(daemon, &Activesync::AsDBusInterface::requestCompleted, this, &RequestRouter::route);
    connect(ownerWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &RequestRouter::onOwnerChanged);
}

void RequestRouter::add(AsDaemonRequest *request, int requestId)
{
    if (requestId != unexecutedId)
        requests[requestId].append(request);
}

void RequestRouter::move(AsDaemonRequest *request, int fromId, int toId)
{
    if (fromId == toId)
        return;
    remove(request, fromId);
    add(request, toId);
}

void RequestRouter::remove(AsDaemonRequest *request, int requestId)
{
    if (requestId == unexecutedId)
        return;
    const auto entry = requests.find(requestId);
    if (entry == requests.end())
        return;
    entry->removeOne(request);
    if (entry->isEmpty())
        requests.erase(entry);
}

void RequestRouter::callStarted()
{
    ++callsOut;
}

void RequestRouter::callEnded()
{
    if (callsOut > 0)
        --callsOut;
    if (callsOut == 0)
        early.clear();
}

void RequestRouter::deliverEarly(AsDaemonRequest *request, int requestId)
{
    const auto kept = early.find(requestId);
    if (kept == early.end())
        return;
    const Completion completion = kept->takeFirst();
    if (kept->isEmpty())
        early.erase(kept);
    if (requests.value(requestId).contains(request))
        request->onRequestCompleted(completion.code, completion.account, requestId);
}

void RequestRouter::route(int code, qulonglong account, int requestId)
{
    // Not an identifier of the daemon's (-2 is this plugin's mark of a request without one):
    // nobody's completion.
    if (requestId < 0)
        return;
    const auto entry = requests.constFind(requestId);
    if (entry == requests.constEnd()) {
        if (callsOut > 0)
            early[requestId].append({code, account});
        return;
    }

    // A request that hears its completion ends and leaves the table; the reports it makes may
    // end others. Each one listed now hears the completion only while it is still listed.
    const QVector<AsDaemonRequest *> listed = *entry;
    if (listed.size() == 1) {
        listed.first()->onRequestCompleted(code, account, requestId);
        return;
    }
    QVector<QPointer<AsDaemonRequest>> guarded;
    guarded.reserve(listed.size());
    for (AsDaemonRequest *request : listed)
        guarded.append(request);
    for (const QPointer<AsDaemonRequest> &request : qAsConst(guarded)) {
        if (request && requests.value(requestId).contains(request.data()))
            request->onRequestCompleted(code, account, requestId);
    }
}

void RequestRouter::onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner)
{
    // A daemon appearing where none was owes nothing to anybody.
    if (oldOwner.isEmpty())
        return;
    qMailLog(Messaging) << "daemon" << name << "lost its owner" << oldOwner << "new owner" << newOwner;

    // Every request that the old owner accepted. Those not yet executed will reach the new
    // owner, those whose answer is out learn from it who took them, and those that the new
    // owner has accepted already are its own.
    QVector<QPair<QPointer<AsDaemonRequest>, int>> accepted;
    for (auto entry = requests.cbegin(); entry != requests.cend(); ++entry) {
        for (AsDaemonRequest *request : entry.value()) {
            if (request->acceptedBy().isEmpty() || request->acceptedBy() == oldOwner)
                accepted.append(qMakePair(QPointer<AsDaemonRequest>(request), entry.key()));
        }
    }
    // What the old owner reported before its answers were read is void too.
    early.clear();
    // Ending one request can start another (the scheduler's second queue): only those still
    // listed under the identifier they had are ended.
    for (const auto &item : qAsConst(accepted)) {
        AsDaemonRequest *request = item.first.data();
        if (request && requests.value(item.second).contains(request))
            request->onDaemonLost();
    }
    emit daemonLost();
}
