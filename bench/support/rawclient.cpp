#include "rawclient.h"

#include <asdbusnames.h>

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <deque>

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
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(Activesync::DaemonServiceName),
                                       QLatin1String(Activesync::DaemonObjectPath),
                                       QLatin1String(Activesync::DaemonInterfaceName), method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        std::fprintf(stderr, "bench: raw %s failed: %s\n", qPrintable(method), qPrintable(reply.errorMessage()));
        return -1;
    }
    return reply.arguments().first().toInt();
}

bool RawClient::callAll(const QString &method, const QList<QVariantList> &arguments)
{
    std::deque<QDBusPendingCall> out;
    bool ok = true;
    const auto settleOldest = [&] {
        QDBusPendingCall call = out.front();
        out.pop_front();
        call.waitForFinished();
        const QDBusMessage reply = call.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || reply.arguments().first().toInt() == -1) {
            if (ok)
                std::fprintf(stderr, "bench: raw %s failed: %s\n", qPrintable(method), qPrintable(reply.errorMessage()));
            ok = false;
        }
    };
    for (const QVariantList &callArguments : arguments) {
        if (int(out.size()) >= MaxCallsOut)
            settleOldest();
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(Activesync::DaemonServiceName),
                                           QLatin1String(Activesync::DaemonObjectPath),
                                           QLatin1String(Activesync::DaemonInterfaceName), method);
        message.setArguments(callArguments);
        out.push_back(m_bus.asyncCall(message));
    }
    while (!out.empty())
        settleOldest();
    return ok;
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
