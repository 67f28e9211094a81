// The one translation unit of the suite that asks for QMF's trace, as the plugin's build does.
#define QMF_ENABLE_LOGGING
#include <qmaillog.h>

#include <QString>

void logWithLoggingEnabled(int *evaluated)
{
    qMailLog(Messaging) << "ZelService::startWaiting()" << ++*evaluated << QStringLiteral("quoted");
}
