#ifndef HOSTSESSION_H
#define HOSTSESSION_H

#include "command.h"
#include "daemonlink.h"
#include "hostaccount.h"
#include "stepresult.h"

#include <qmailserviceaction.h>

#include <QObject>

#include <memory>

class Console;
class MessageServer;

// Plays QMF's message server for one run: loads the plugin, creates the account, makes sure a
// daemon answers, runs the commands one after the other (printing each action as it happens)
// and keeps a result per step for the summary.
class HostSession : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        DaemonLink::Options daemon;
        AccountDetails account;
        int actionTimeoutMs = 60000;
    };

    HostSession(const Options &options, Console &console);
    ~HostSession() override;

    // Daemon, plugin, account and its service; false with *error when the host cannot play.
    bool setUp(QString *error);
    // Runs the commands and prints the summary; the exit status (0: all as expected).
    int run(const QList<Command> &commands);
    bool isStopping() const { return stopping; }

public slots:
    // Ctrl-C or SIGTERM: the running step is given up, nothing further runs.
    void interrupt();

signals:
    void interrupted();

private:
    struct FollowedAction;

    void runCommand(const Command &command);
    void runAction(const Command &command);
    void runDaemonSync(const Command &command);
    void runWait(const Command &command);
    void runOutbox(const Command &command);

    // The client action for an action command, or null with *error (a state of NotRun) or with
    // *skipped set (a state of Skipped).
    QMailServiceAction *startAction(const Command &command, QObject *scope, QString *error, bool *skipped);
    QMailServiceAction *startRetrieval(const Command &command, QObject *scope, QString *error);
    QMailServiceAction *startStorage(const Command &command, QObject *scope, QString *error, bool *skipped);
    bool messageIds(const QStringList &texts, QMailMessageIdList *ids, QString *error) const;
    QStringList daemonOperations(const Command &command) const;
    void holdAtStandIn(const Command &command);
    void armCancellation(const Command &command, QMailServiceAction *action);
    // Waits for the action's end (giving it up after the timeout) and fills in how it ended.
    bool awaitEnd(const Command &command, QMailServiceAction *action, StepResult *result);
    // What the summary must say besides the outcome: a change that stays local, a search
    // that QMF ends as done although it was withdrawn.
    QString remark(const Command &command, const StepResult &result) const;
    void reportRetrieved(const Command &command);

    // The stand-in begins (or ends) a synchronisation of the account by itself; false with the
    // row marked not run when it refuses to begin.
    bool playDaemonSync(const QString &title, bool begin, int waiting, StepResult *fakeRow);

    // The daemon's calls since the last read; -1 in *count when they cannot be known.
    QStringList takeCalls(int *count);
    void reportCalls(const QString &title, const QStringList &calls, int count);
    void reportSentMessages(const QString &title, const QMailMessageIdList &ids);
    void check(StepResult *result, const Command &command) const;
    void say(const QString &text);

    Options options;
    Console &console;
    DaemonLink daemon;
    HostAccount account;
    std::unique_ptr<MessageServer> server;
    QList<StepResult> results;
    bool stopping = false;
    // Whether the daemon's calls were read at the end of the step before, with nothing run since.
    bool callsReadSinceLastStep = false;
};

#endif
