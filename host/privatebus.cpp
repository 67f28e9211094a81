#include "privatebus.h"

#include <QStandardPaths>

namespace {
constexpr int startTimeoutMs = 10000;
}

PrivateBus::~PrivateBus()
{
    stop();
}

bool PrivateBus::start(QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        *error = QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
        return false;
    }
    // Its complaints (such as the fd limit as root) are noise for the host's reader.
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_process.waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("cannot start dbus-daemon: %1").arg(m_process.errorString());
        return false;
    }
    // The address is the first line it prints, once it listens.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(startTimeoutMs)) {
            *error = QStringLiteral("dbus-daemon printed no address");
            m_process.stop();
            return false;
        }
    }
    m_address = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    if (m_address.isEmpty()) {
        *error = QStringLiteral("dbus-daemon printed no address");
        m_process.stop();
        return false;
    }
    return true;
}

void PrivateBus::stop()
{
    m_process.stop();
}
