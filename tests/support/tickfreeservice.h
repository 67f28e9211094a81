#ifndef TICKFREESERVICE_H
#define TICKFREESERVICE_H

#include "progressticker.h"
#include "zelservice.h"

// A service whose waiting timer runs (isTimerRunning() says so) but never ticks: a test that
// counts status and progress reports drives the ticks itself (progressTicker()->tick()), so
// that a slow machine, which lets the real 1.5 s timer fire while the test waits for the
// daemon, cannot add a report. Only for suites that link the plugin's core.
class TickFreeService : public ZelService
{
public:
    explicit TickFreeService(const QMailAccountId &accountId)
        : ZelService(accountId)
    {
        progressTicker()->setSelfTicking(false);
    }
};

#endif
