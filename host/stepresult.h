#ifndef STEPRESULT_H
#define STEPRESULT_H

#include <qmailserviceaction.h>

#include <QList>
#include <QString>

// How one line of a run ended, for the summary table.
struct StepResult
{
    enum State {
        Ran,     // the action ran and came to an end (or was given up on)
        Skipped, // not possible here (it needs the stand-in daemon, or this build lacks it)
        NotRun   // it could not be started (an unknown folder, a refused request)
    };

    QString title;
    int line = 0;
    State state = Ran;
    QString note; // why it was skipped or not run, or what else the reader must know
    QMailServiceAction::Activity activity = QMailServiceAction::Pending;
    int code = QMailServiceAction::Status::ErrNoError;
    QString codeText;
    qint64 elapsedMs = 0;
    int daemonCalls = -1; // -1: not known (the daemon is not the stand-in)
    QString expected;
    bool asExpected = true;
    QString mismatch; // what did not match, when !asExpected
};

namespace SummaryTable {

// The table, one row per step, and under it the verdict line.
QString render(const QList<StepResult> &results, bool interrupted);
// The first step that did not end as expected; null when there is none.
const StepResult *firstMismatch(const QList<StepResult> &results);

} // namespace SummaryTable

#endif
