#include "logcapture.h"

#include <QMutex>
#include <QTest>

#include <cstring>

namespace {

QMutex mutex;
QStringList messagingLines;
QStringList warningLines;
QtMessageHandler previousHandler = nullptr;

// qMailLog's lines are uncategorised debug messages (Qt files them under "default") that start
// with the category's name: with QMF's libraries and with the stand-in alike.
const QLatin1String messagingPrefix("Messaging : ");

bool isUncategorised(const QMessageLogContext &context)
{
    return !context.category || std::strcmp(context.category, "default") == 0;
}

// The plugin is built with message contexts and source names relative to the tree; what QMF's
// libraries or Qt warn about carries another name or none.
bool isThePluginsOwn(const QMessageLogContext &context)
{
    return context.file && std::strncmp(context.file, "plugin/", 7) == 0;
}

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker locker(&mutex);
        if (type == QtDebugMsg && isUncategorised(context) && message.startsWith(messagingPrefix)) {
            // The stream puts its blank after the prefix's own.
            QString line = message.mid(messagingPrefix.size());
            if (line.startsWith(QLatin1Char(' ')))
                line.remove(0, 1);
            messagingLines.append(line);
        } else if ((type == QtWarningMsg || type == QtCriticalMsg) && isThePluginsOwn(context)) {
            warningLines.append(message);
        }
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
