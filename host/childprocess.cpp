#include "childprocess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Runs in the child between fork and exec. The host may have died in between: then the death
// signal would never come, so the child ends itself.
void endWithTheHost()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        ::_exit(1);
}

} // namespace

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    setChildProcessModifier(endWithTheHost);
#endif
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::stop(int timeoutMs)
{
    if (state() == QProcess::NotRunning)
        return;
    terminate();
    if (!waitForFinished(timeoutMs)) {
        kill();
        waitForFinished(timeoutMs);
    }
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void ChildProcess::setupChildProcess()
{
    endWithTheHost();
}
#endif
