#ifndef RUNNINGREQUEST_H
#define RUNNINGREQUEST_H

#include <QObject>
#include <QString>
#include <QTimer>

class NotifierStream;
class SyncBoard;

// One request that the stand-in daemon has accepted and not yet completed (or one
// synchronisation that it started by itself). It simulates the work: a synchronisation marks
// its account synchronising and moves its progress, an attachment download streams its
// progress to the notifier path; when the simulated work is over it emits due(), and the
// daemon completes it. A request whose completion is left to the control never becomes due.
class RunningRequest : public QObject
{
    Q_OBJECT
public:
    enum Kind { Plain, Synchronisation, Attachment, Search };

    RunningRequest(int id, Kind kind, qulonglong account, int completionCode, SyncBoard &board,
                   QObject *parent = nullptr);

    int id() const { return m_id; }
    Kind kind() const { return m_kind; }
    qulonglong account() const { return m_account; }
    int completionCode() const { return m_completionCode; }

    void setNotifierPath(const QString &path) { m_notifierPath = path; }

    // A synchronisation marks its account synchronising (syncState 2, progress 0), broadcasts
    // syncStarted and moves its progress (250, 500, 750) over durationMs, whether or not it
    // completes by itself; other kinds have nothing to begin.
    void begin(int durationMs);
    // Simulates the work for durationMs, then emits due().
    void run(int durationMs);
    // Stops the simulation. A synchronisation marks its account idle again and, when
    // announce is true, broadcasts syncCompleted. Further calls do nothing.
    void end(bool announce);

Q_SIGNALS:
    void due(RunningRequest *request);
    void syncStarted(qulonglong account);
    void syncCompleted(qulonglong account);

private:
    void advanceProgress();

    SyncBoard &m_board;
    QTimer m_completionTimer;
    QTimer m_progressTimer;
    QString m_notifierPath;
    NotifierStream *m_stream = nullptr;
    const int m_id;
    const Kind m_kind;
    const qulonglong m_account;
    const int m_completionCode;
    int m_progress = 0;
    bool m_begun = false;
    bool m_ended = false;
};

#endif
