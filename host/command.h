#ifndef COMMAND_H
#define COMMAND_H

#include <qmailserviceaction.h>

#include <QList>
#include <QString>
#include <QStringList>

// One line of what the host is asked to do: an action for the plugin ("sync", "list Inbox"),
// or a step of its own ("wait 500", "outbox Hello"). Commands come from the command line, from
// a script (run FILE) or from the built-in session; all three use the same words.
struct Command
{
    enum Kind {
        Action,     // a QMF action on the host's account
        DaemonSync, // the daemon starts a synchronisation by itself (stand-in only)
        Outbox,     // a message put into the outbox, no action
        Wait        // the event loop runs on for a while
    };
    enum CancelWhen {
        NoCancel,
        CancelAfterDelay,  // cancelAfterMs after the request
        CancelWhenRunning  // as soon as the plugin has made its daemon call
    };

    Kind kind = Action;
    QString name;          // "sync", "list", ...
    QStringList arguments; // what follows the name, options removed
    CancelWhen cancelWhen = NoCancel;
    int cancelAfterMs = 0;
    int waitMs = 0;
    bool hold = false; // the stand-in keeps the request open until it is cancelled
    int repeat = 1;    // how many times in a row it runs

    // What the action must end as; set by an expect line, else by default() below.
    bool expectationGiven = false;
    QMailServiceAction::Activity expectedActivity = QMailServiceAction::Successful;
    bool expectedCodeGiven = false;
    int expectedCode = QMailServiceAction::Status::ErrNoError;

    int line = 0;  // in its script; 0 on the command line
    QString text;  // as written, for messages and the summary

    // Successful, or failed with ErrCancel when the action is cancelled on purpose.
    void setDefaultExpectation();
    QString expectationText() const;
};

namespace CommandParser {

// The words of one command ("sync", "list", "Inbox", "--cancel-after", "300"); false with
// *error set when they do not make a command.
bool parse(const QStringList &words, Command *command, QString *error);

// A whole script: commands, "expect OUTCOME [CODE]" lines after an action, "#" comments and
// blank lines. False with *error naming the line when it does not parse.
bool parseScript(const QString &text, QList<Command> *commands, QString *error);

// Each command given --repeat N becomes N commands in a row, "(1 of N)" and so on in their text.
void expandRepeats(QList<Command> *commands);

// Splits a line into words at blanks; "double quotes" keep blanks inside a word.
bool splitWords(const QString &line, QStringList *words, QString *error);

// The short usage that --help prints; the full reference is docs/host.md.
QString helpText();

// The default session, written in the script language.
QString sessionScript();

} // namespace CommandParser

#endif
