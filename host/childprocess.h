#ifndef CHILDPROCESS_H
#define CHILDPROCESS_H

#include <QProcess>

// A process the host starts and owns (its private bus, the stand-in daemon): the kernel sends
// it SIGTERM when the host dies, however the host dies, so nothing the host started outlives
// it. stop() ends it politely first.
class ChildProcess : public QProcess
{
    Q_OBJECT

public:
    explicit ChildProcess(QObject *parent = nullptr);
    ~ChildProcess() override;

    // SIGTERM, then SIGKILL when it has not gone within timeoutMs.
    void stop(int timeoutMs = 5000);

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    void setupChildProcess() override;
#endif
};

#endif
