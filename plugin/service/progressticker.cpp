#include "progressticker.h"

#include "statuserrorcode.h"

#include <zelqmfcompat.h>
#include <syncinfo.h>

#include <QPointer>
#include <QTimerEvent>

#include <limits>

namespace {

constexpr int startTotal = 1000;
constexpr int tickInterval = 1500;
constexpr int totalRaise = 100;

} // namespace

ProgressTicker::ProgressTicker(qulonglong account, QObject *parent)
    : QObject(parent)
    , account(account)
{
}

void ProgressTicker::setChecks(const Checks &newChecks)
{
    checks = newChecks;
}

bool ProgressTicker::isWorking() const
{
    return working;
}

int ProgressTicker::progress() const
{
    return current;
}

int ProgressTicker::maxProgress() const
{
    return total;
}

bool ProgressTicker::isCounterAllowed() const
{
    return counterAllowed;
}

bool ProgressTicker::isTimerRunning() const
{
    return timerId != 0;
}

void ProgressTicker::setSelfTicking(bool on)
{
    selfTicking = on;
}

bool ProgressTicker::start()
{
    if (timerId != 0) {
        qMailLog(Messaging) << "Timer is active, working is " << (working ? "true" : "false");
        return false;
    }

    SyncInfoShmReader::instance();
    qMailLog(Messaging) << "start waiting for the signal";

    total = startTotal;
    current = 0;
    working = true;
    counterAllowed = true;
    emit progressChanged(0, startTotal);

    timerId = startTimer(tickInterval);
    return true;
}

void ProgressTicker::stop(int code)
{
    // The same test of success as the scheduler's, so that an action has one outcome only.
    stopWith(statusErrorCode(code));
}

void ProgressTicker::stopWith(QMailServiceAction::Status::ErrorCode code)
{
    if (working) {
        working = false;
        if (code == QMailServiceAction::Status::ErrNoError)
            emit succeeded();
        else
            emit failed(code);
    }
    killTimerIfRunning();
}

void ProgressTicker::abandon()
{
    working = false;
    killTimerIfRunning();
}

void ProgressTicker::setProgress(int progress, int newTotal)
{
    progressHeard = true;
    current = progress;
    total = newTotal;
    if (working) {
        emit progressChanged(static_cast<uint>(progress), static_cast<uint>(newTotal));
        qMailLog(Messaging) << " progress changed to " << progress << "of" << newTotal;
    }
}

void ProgressTicker::allowCounter(bool allow)
{
    counterAllowed = allow;
}

void ProgressTicker::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event);
    if (selfTicking)
        tick();
}

void ProgressTicker::killTimerIfRunning()
{
    if (timerId != 0) {
        killTimer(timerId);
        timerId = 0;
    }
}

void ProgressTicker::report()
{
    emit statusText(QStringLiteral("Progressing..."));
    emit progressChanged(static_cast<uint>(current), static_cast<uint>(total));
}

void ProgressTicker::tick()
{
    if (!working) {
        killTimerIfRunning();
        return;
    }

    if (!counterAllowed) {
        // The download progress listener owns the values; keep QMF's timeout at bay.
        report();
        qMailLog(Messaging) << " progress is " << current << "of" << total;
        // A stream that has gone silent may belong to a download whose completion was lost:
        // it gets the liveness check that the counter gives any other request at its end.
        if (!progressHeard && checks.checkAlive)
            checks.checkAlive();
        progressHeard = false;
        return;
    }

    const int oldProgress = current;

    SyncInfoNode node{};
    SyncInfoShmReader::instance()->fill(node, account);

    // Only a count below the total is taken: one at or past it would carry the progress past
    // its total (the daemon's count is not bounded by ours).
    const int daemonProgress = node.syncProgress;
    if (daemonProgress > current && daemonProgress < total)
        current = daemonProgress;

    if (current < total) {
        ++current;
    } else if (checks.stillWorking) {
        // The progress stays at its total until the answer; the check may complete the action
        // meanwhile, and then the next tick finds the service idle and stops the timer.
        QPointer<ProgressTicker> self(this);
        checks.stillWorking([self](bool busy) {
            if (self && busy)
                self->raiseTotal();
        });
    }

    if (current == oldProgress)
        return;

    report();
    qMailLog(Messaging) << " progress changed to " << current << "of" << total;
}

void ProgressTicker::raiseTotal()
{
    if (!working || current < total)
        return;
    // A total that cannot grow any more stays where it is rather than overflow.
    if (total > std::numeric_limits<int>::max() - totalRaise)
        return;
    total += totalRaise;
    ++current;
    qMailLog(Messaging) << "reached max progress, but it seems that some requests are still alive, continue";
    report();
    qMailLog(Messaging) << " progress changed to " << current << "of" << total;
}
