#ifndef PENDINGANSWERS_H
#define PENDINGANSWERS_H

#include "asdaemonrequest.h"
#include "requestscheduler.h"

#include <QObject>
#include <QPointer>
#include <QTest>

// The daemon's answers arrive through the event loop; these wait for them, for the suites that
// drive requests and the scheduler by hand. Only for suites that link the plugin's core.

// Executes the request and waits for the daemon's answer: the identifier, or -1 when the call
// failed or was refused (the request has then ended).
inline int executeAndAnswer(AsDaemonRequest *request, int timeoutMs = 15000)
{
    QPointer<AsDaemonRequest> guarded(request);
    request->execute();
    (void)QTest::qWaitFor([&guarded] { return !guarded || !guarded->isPending(); }, timeoutMs);
    return (!guarded || guarded->hasEnded()) ? -1 : guarded->requestIdentifier();
}

// Hands the request to the scheduler and waits for the daemon's answer: the identifier, or -1
// when the scheduler refused it or the call failed.
inline int addAndAnswer(RequestScheduler *scheduler, AsDaemonRequest *request, int timeoutMs = 15000)
{
    QPointer<AsDaemonRequest> guarded(request);
    if (scheduler->addRequest(request) < 0)
        return -1;
    (void)QTest::qWaitFor([&guarded] { return !guarded || !guarded->isPending(); }, timeoutMs);
    return (!guarded || guarded->hasEnded()) ? -1 : guarded->requestIdentifier();
}

// Runs the scheduler's liveness check and waits for its answer: whether work is outstanding.
inline bool checkAndAnswer(RequestScheduler *scheduler, Activesync::AsDBusInterface *daemon, int timeoutMs = 15000)
{
    bool answered = false;
    bool busy = false;
    QObject context;
    scheduler->checkRequests(daemon, &context, [&answered, &busy](bool stillBusy) {
        answered = true;
        busy = stillBusy;
    });
    (void)QTest::qWaitFor([&answered] { return answered; }, timeoutMs);
    return busy;
}

#endif
