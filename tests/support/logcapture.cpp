#include "logcapture.h"

#include <QMutex>
#include <QTest>

#include <cstring>

namespace {

QMutex mutex;
QStringList messagingLines;
QStringList warningLines;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&mutex);
        if (context.category && std::strcmp(context.category, "Messaging") == 0)
            messagingLines.append(message);
        else if (type == QtWarningMsg || type == QtCriticalMsg)
            warningLines.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
    if (message.startsWith(QLatin1String("QObject::connect:")))
        QTest::qFail("a string-based signal connection failed", context.file ? context.file : __FILE__, context.line);
}

} // namespace

LogCapture::LogCapture()
{
    clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList LogCapture::messaging() const
{
    QMutexLocker locker(&mutex);
    return messagingLines;
}

QStringList LogCapture::warnings() const
{
    QMutexLocker locker(&mutex);
    return warningLines;
}

void LogCapture::clear()
{
    QMutexLocker locker(&mutex);
    messagingLines.clear();
    warningLines.clear();
}

int LogCapture::countMessaging(const QStringList &fragments) const
{
    int count = 0;
    for (const QString &line : messaging()) {
        bool all = true;
        for (const QString &fragment : fragments)
            all = all && line.contains(fragment);
        count += all ? 1 : 0;
    }
    return count;
}

bool LogCapture::hasMessaging(const QString &fragment) const
{
    return countMessaging({fragment}) > 0;
}

bool LogCapture::hasWarning(const QString &fragment) const
{
    for (const QString &line : warnings()) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}
