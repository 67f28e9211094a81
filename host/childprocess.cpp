#include "childprocess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

ChildProcess::ChildProcess(QObject *parent)
    : QProcess(parent)
{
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

void ChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec. The host may have died in between: then the
    // death signal would never come, so the child ends itself.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1)
        ::_exit(1);
}
