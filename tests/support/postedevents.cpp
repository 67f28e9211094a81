#include "postedevents.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

bool waitForPostedEvents(int timeoutMs)
{
    QObject marker;
    bool reached = false;
    QMetaObject::invokeMethod(&marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    // qWaitFor also delivers the deferred deletions that the events before the marker posted.
    return QTest::qWaitFor([&reached] { return reached; }, timeoutMs);
}
