/*
 * Puts a Qt message handler in front of the one already installed: a message goes to the earlier
 * handler first, and a QObject::connect warning on the main thread then fails the running test.
 */
#include "connectwarningguard.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

namespace {
QtMessageHandler previousHandler = nullptr;

void failOnConnectWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler)
        previousHandler(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String("QObject::connect:")))
        return;
    // QtTest records results on the main thread only; elsewhere the warning above must do.
    const QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        QTest::qFail("a QObject::connect warning was issued (see above)", context.file ? context.file : __FILE__,
                     context.file ? context.line : __LINE__);
}
}

void installConnectWarningGuard()
{
    // A second install would store this handler as its own predecessor, and the next message would
    // recurse without end.
    if (previousHandler)
        return;
    previousHandler = qInstallMessageHandler(failOnConnectWarning);
}
