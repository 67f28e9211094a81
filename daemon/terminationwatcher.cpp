/*
 * The constructor opens the socket pair, installs the handlers and only then creates the notifier,
 * so a non-null m_notifier proves that each earlier step succeeded. A signal's number travels as
 * one byte from handleSignal() to onActivated(), which emits it. The destructor undoes these steps
 * in reverse.
 */
#include "terminationwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// At file scope because a signal handler is a plain function with no object to reach; -1 marks an
// end that is not open.
int signalSockets[2] = {-1, -1};
constexpr int Writer = 0;
constexpr int Reader = 1;
constexpr int WatchedSignals[] = {SIGTERM, SIGINT};
}

TerminationWatcher::TerminationWatcher(QObject *parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = &TerminationWatcher::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : WatchedSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return;
    }
    m_notifier = new QSocketNotifier(signalSockets[Reader], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatcher::onActivated);
}

TerminationWatcher::~TerminationWatcher()
{
    delete m_notifier;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Default handling returns before the sockets close, so a late signal cannot write to a closed
    // or reused descriptor.
    for (int signalNumber : WatchedSignals)
        ::sigaction(signalNumber, &action, nullptr);
    for (int &fd : signalSockets) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationWatcher::handleSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (::write(signalSockets[Writer], &byte, sizeof byte) < 0) {
        // Nothing can be done about it inside a signal handler; the signal is lost.
    }
}

void TerminationWatcher::onActivated()
{
    unsigned char byte = 0;
    if (::read(signalSockets[Reader], &byte, sizeof byte) != sizeof byte)
        return;
    emit terminationRequested(byte);
}
