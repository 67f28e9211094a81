#ifndef LOGCAPTURE_H
#define LOGCAPTURE_H

#include <QStringList>
#include <QtGlobal>

// Records what the code under test logs while it is alive: QMF's trace lines (in the Qt 5
// generation the "Messaging" lines, without their "Messaging : " prefix; in the current line the
// messages of its category "org.qt.messageserver") and the plugin's own warnings and critical
// messages, each as the text the debug stream produced. Warnings of QMF, Qt or the tests are
// not the plugin's and are left out. A failed string-based
// connect ("QObject::connect: ...") fails the running test at once, so no signal wiring breaks
// silently. Messages are passed on to the previous handler, so they still show in the output.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messaging() const;
    QStringList warnings() const;
    void clear();

    // Lines of the Messaging category that contain every one of the given fragments.
    int countMessaging(const QStringList &fragments) const;
    bool hasMessaging(const QString &fragment) const;
    bool hasWarning(const QString &fragment) const;
};

#endif
