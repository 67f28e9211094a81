#ifndef PROGRESSTICKER_H
#define PROGRESSTICKER_H

#include <qmailserviceaction.h>

#include <QObject>

#include <functional>

// The waiting state of one account's service. While an action is outstanding a 1500 ms timer
// advances the progress shown to QMF, preferably to the daemon's own count from shared memory,
// so that QMF's timeout does not end an action that the daemon is still working on. At the end
// of its estimate a tick asks whether anything is still alive before it raises the total.
class ProgressTicker : public QObject
{
    Q_OBJECT

public:
    // What a tick asks the rest of the service. stillWorking is asked at the end of the
    // estimate, answers later (through its argument, in the ticker) and may complete dead
    // requests meanwhile; checkAlive is asked when a download's progress stream has been silent
    // for a whole tick.
    using Answer = std::function<void(bool)>;
    struct Checks
    {
        std::function<void(const Answer &answer)> stillWorking;
        std::function<void()> checkAlive;
    };

    ProgressTicker(qulonglong account, QObject *parent);

    void setChecks(const Checks &checks);

    // False when already waiting.
    bool start();
    // Ends the waiting with a daemon code: succeeded() for a success, failed() otherwise; the
    // same test of success as the scheduler's, so that an action has one outcome only.
    void stop(int code);
    // Ends the waiting with QMF's own code (a cancellation's).
    void stopWith(QMailServiceAction::Status::ErrorCode code);
    // Ends the waiting without any report: the action it was for has ended elsewhere.
    void abandon();
    void setProgress(int progress, int total);
    void allowCounter(bool allow);

    bool isWorking() const;
    int progress() const;
    int maxProgress() const;
    bool isCounterAllowed() const;
    bool isTimerRunning() const;

    // Whether the timer's own events advance the progress. A test that counts reports turns
    // this off and calls tick() itself; the timer still runs, so isTimerRunning() stays true.
    void setSelfTicking(bool selfTicking);

signals:
    void progressChanged(uint progress, uint total);
    void statusText(const QString &text);
    void succeeded();
    void failed(QMailServiceAction::Status::ErrorCode code);

public slots:
    void tick();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void killTimerIfRunning();
    void report();
    // At the end of the estimate, once the answer says work is still outstanding.
    void raiseTotal();

    qulonglong account;
    Checks checks;
    bool working = false;
    bool counterAllowed = true;
    bool selfTicking = true;
    int current = 0;
    int total = 1000;
    int timerId = 0;
    // A download's progress value came in since the last tick.
    bool progressHeard = false;
};

#endif
