#include "logcapture.h"

#include <QLoggingCategory>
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

// QMF's current line has no qMailLog: its trace is a Qt logging category of its own.
bool isCurrentLineTrace(const QMessageLogContext &context)
{
    return context.category && std::strcmp(context.category, "org.qt.messageserver") == 0;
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
        } else if (type == QtDebugMsg && isCurrentLineTrace(context)) {
            messagingLines.append(message);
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
    // QMF's current line has its trace category off by default; the Qt 5 generation's is on.
    QLoggingCategory::setFilterRules(QStringLiteral("org.qt.messageserver.debug=true"));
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
