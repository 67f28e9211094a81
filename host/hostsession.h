#ifndef HOSTSESSION_H
#define HOSTSESSION_H

#include "command.h"
#include "daemonlink.h"
#include "hostaccount.h"
#include "stepresult.h"

#include <qmailserviceaction.h>

#include <QObject>

#include <functional>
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

public slots:
    // Ctrl-C or SIGTERM: the running step is given up, nothing further runs.
    void interrupt();

signals:
    void interrupted();

private:
    void runCommand(const Command &command);
    void runAction(const Command &command);
    void runDaemonSync(const Command &command);
    void runWait(const Command &command);
    void runOutbox(const Command &command);

    // The client action for an action command, or null with *error (a state of NotRun) or with
    // *skipped set (a state of Skipped).
    QMailServiceAction *startAction(const Command &command, QObject *scope, QString *error, bool *skipped);
    QStringList daemonOperations(const Command &command) const;

    // Runs the event loop until done() holds, the time is up or the run is interrupted.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    int callCount() const;
    void reportCalls(const QString &title, int from);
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
};

#endif
