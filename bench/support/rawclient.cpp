#include "rawclient.h"

#include <asdbusnames.h>

#include <QDBusError>
#include <QDBusMessage>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

RawClient::RawClient(QObject *parent)
    : QObject(parent)
    , m_bus(QDBusConnection::sessionBus())
{
}

bool RawClient::listen()
{
    return m_bus.connect(QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
                         QLatin1String(Activesync::DaemonInterfaceName), QStringLiteral("requestCompleted"), this,
                         SLOT(onRequestCompleted(int,qulonglong,int)));
}

void RawClient::stopListening()
{
    m_bus.disconnect(QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
                     QLatin1String(Activesync::DaemonInterfaceName), QStringLiteral("requestCompleted"), this,
                     SLOT(onRequestCompleted(int,qulonglong,int)));
}

int RawClient::call(const QString &method, const QVariantList &arguments)
{
    return callAll(method, {arguments}) ? m_lastAnswer : -1;
}

bool RawClient::callAll(const QString &method, const QList<QVariantList> &arguments)
{
    // Asynchronous, as the plugin's calls are, since a message server may not block on the
    // daemon: the answers come through the event loop, each through the lightest form QtDBus
    // has for it (a queued slot call, no watcher object), and each answer read lets one more
    // call go once MaxCallsOut are out.
    m_method = method;
    m_batch = &arguments;
    m_next = 0;
    m_out = 0;
    m_failed = false;
    while (m_out < MaxCallsOut && m_next < arguments.size())
        sendNext();
    if (m_out > 0) {
        QEventLoop loop;
        m_answerLoop = &loop;
        loop.exec();
        m_answerLoop = nullptr;
    }
    m_batch = nullptr;
    return !m_failed;
}

void RawClient::sendNext()
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(Activesync::DaemonServiceName),
                                       QLatin1String(Activesync::DaemonObjectPath),
                                       QLatin1String(Activesync::DaemonInterfaceName), m_method);
    message.setArguments(m_batch->at(m_next++));
    ++m_out;
    if (!m_bus.callWithCallback(message, this, SLOT(onAnswer(QDBusMessage)), SLOT(onCallError(QDBusError)))) {
        onCallError(m_bus.lastError());
    }
}

void RawClient::onAnswer(const QDBusMessage &reply)
{
    const int answer = reply.arguments().isEmpty() ? -1 : reply.arguments().first().toInt();
    if (answer == -1) {
        if (!m_failed)
            std::fprintf(stderr, "bench: raw %s was refused\n", qPrintable(m_method));
        m_failed = true;
    }
    m_lastAnswer = answer;
    answered();
}

void RawClient::onCallError(const QDBusError &error)
{
    if (!m_failed)
        std::fprintf(stderr, "bench: raw %s failed: %s\n", qPrintable(m_method), qPrintable(error.message()));
    m_failed = true;
    m_lastAnswer = -1;
    answered();
}

void RawClient::answered()
{
    --m_out;
    if (m_batch && m_next < m_batch->size())
        sendNext();
    else if (m_out == 0 && m_answerLoop)
        m_answerLoop->quit();
}

bool RawClient::waitForCompletions(int count, int timeoutMs)
{
    // The same wait as the plugin side's: an event loop that the last completion quits.
    if (m_completions < count) {
        QEventLoop loop;
        // A timer object of its own: a single-shot timer would stay registered until it fired,
        // and thousands of them would slow every timer of the process, the plugin's included.
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(timeoutMs);
        m_loop = &loop;
        m_awaited = count;
        loop.exec();
        m_loop = nullptr;
    }
    return m_completions >= count;
}

void RawClient::onRequestCompleted(int code, qulonglong account, int request)
{
    Q_UNUSED(code);
    Q_UNUSED(account);
    Q_UNUSED(request);
    ++m_completions;
    if (m_loop && m_completions >= m_awaited)
        m_loop->quit();
}
