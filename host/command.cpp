/*
 * Turns written words into checked Command values. A script line goes through splitWords() and
 * then parse(), which takes the options out, picks the kind, checks the arguments and ends with
 * the default expectation. An expect line instead overwrites the expectation of the action before
 * it. Problems come back as false with a text in *error, and the output may then be partly filled.
 * A repeat stays a count in its Command until expandRepeats() writes it out as separate commands.
 */
#include "command.h"

#include "plainwords.h"

namespace {

typedef QMailServiceAction::Status Status;

// One row per action: its name, how many arguments parse() lets through once the options are
// removed, and the usage text shown when the check fails.
struct ActionWords
{
    const char *name;
    int minimumArguments;
    int maximumArguments; // -1: no limit
    const char *usage;
};

// A row here is what makes a word an action for parse(). The minimum of 2 for flag stands for the
// flag word and at least one message. The help text is written separately and has to be kept in
// step by hand.
const ActionWords actionWords[] = {
    {"folders", 0, 0, "folders"},
    {"sync", 0, 0, "sync"},
    {"list", 1, -1, "list FOLDER..."},
    {"fetch", 1, -1, "fetch MESSAGE..."},
    {"part", 1, 1, "part LOCATION"},
    {"flag", 2, -1, "flag read|unread|important|unimportant MESSAGE..."},
    {"delete", 1, -1, "delete MESSAGE..."},
    {"send", 0, 1, "send [SUBJECT]"},
    {"search", 1, 1, "search TEXT"},
};

// The result points into the static table, so it stays valid for the whole run; nullptr means the
// word is no action. The comparison is case-sensitive: "Sync" is not found.
const ActionWords *findAction(const QString &name)
{
    for (const ActionWords &words : actionWords) {
        if (name == QLatin1String(words.name))
            return &words;
    }
    return nullptr;
}

// Also reads the count of --repeat. *value is written even on failure: "abc" or a number too large
// for an int leaves 0 there, and "-5" leaves -5 but returns false. Zero passes.
bool parseMilliseconds(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok, 10);
    return ok && *value >= 0;
}

// The words include "expect" itself, hence two or three of them. The command is changed only after
// every check has passed, so a refused line leaves the action's expectation as it was.
bool parseExpect(const QStringList &words, Command *command, QString *error)
{
    if (words.size() < 2 || words.size() > 3) {
        *error = QStringLiteral("expect takes an outcome and an optional error code: expect OUTCOME [CODE]");
        return false;
    }
    QMailServiceAction::Activity activity;
    if (!PlainWords::outcomeFromText(words.at(1), &activity)) {
        *error = QStringLiteral("\"%1\" is not an outcome (successful or failed)").arg(words.at(1));
        return false;
    }
    // Stays ErrNoError when the line names no code, which lets "expect successful" pass the
    // contradiction check below.
    int code = Status::ErrNoError;
    if (words.size() == 3 && !PlainWords::errorCodeFromText(words.at(2), &code)) {
        *error = QStringLiteral("\"%1\" is not an error code (a number such as 1030, or words such as cancelled)")
                     .arg(words.at(2));
        return false;
    }
    if (activity == QMailServiceAction::Successful && code != Status::ErrNoError) {
        *error = QStringLiteral("a successful action has no error code");
        return false;
    }
    // Marks the action as having its expect line; parseScript() refuses a second one by this flag.
    command->expectationGiven = true;
    command->expectedActivity = activity;
    // Tells "expect failed", which names no code, from "expect failed 1030". Without it the
    // ErrNoError left in expectedCode would look like a code that was asked for.
    command->expectedCodeGiven = words.size() == 3;
    command->expectedCode = code;
    return true;
}

// The options of an action after its words ("--cancel-after 300"); the other words go to
// *arguments.
bool readActionOptions(const QStringList &words, Command *command, QStringList *arguments, QString *error)
{
    // Word 0 is the command's name. Options may stand before, between or after the arguments,
    // because each word is judged by itself.
    for (int i = 1; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (word == QLatin1String("--cancel-after")) {
            // The option needs a word after it, and the size test comes first so that at() is
            // never asked for one past the end.
            if (i + 1 >= words.size() || !parseMilliseconds(words.at(i + 1), &command->cancelAfterMs)) {
                *error = QStringLiteral("--cancel-after takes a number of milliseconds");
                return false;
            }
            // There is one cancelWhen, so of --cancel and --cancel-after the one written last
            // decides.
            command->cancelWhen = Command::CancelAfterDelay;
            // Steps over the value: in "fetch 1 --cancel-after 300" the option is word 2, and
            // without this 300 would be taken as a second message.
            ++i;
        } else if (word == QLatin1String("--repeat")) {
            // parseMilliseconds() accepts 0, so the lower bound of one run is tested here.
            if (i + 1 >= words.size() || !parseMilliseconds(words.at(i + 1), &command->repeat) || command->repeat < 1) {
                *error = QStringLiteral("--repeat takes how many times to run the action");
                return false;
            }
            ++i;
        } else if (word == QLatin1String("--cancel")) {
            command->cancelWhen = Command::CancelWhenRunning;
        } else if (word == QLatin1String("--hold")) {
            command->hold = true;
        } else if (word.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option %1").arg(word);
            return false;
        } else {
            // Only a leading double dash makes an option; a word such as "1-1.2" or "-x" is an
            // argument.
            arguments->append(word);
        }
    }
    return true;
}

} // namespace

// Depends on cancelWhen, so parse() calls it after the options are read. "fetch 1 --cancel" gets
// failed with ErrCancel, while --hold alone still expects success. An expect line may replace the
// result, which is why expectationGiven is cleared.
void Command::setDefaultExpectation()
{
    expectationGiven = false;
    expectedCode = Status::ErrNoError;
    if (cancelWhen == NoCancel) {
        expectedActivity = QMailServiceAction::Successful;
        expectedCodeGiven = false;
    } else {
        expectedActivity = QMailServiceAction::Failed;
        expectedCodeGiven = true;
        expectedCode = Status::ErrCancel;
    }
}

QString Command::expectationText() const
{
    QString text = PlainWords::outcome(expectedActivity);
    // The code is added only when one is expected and it is a real error; a plain "expect failed"
    // shows the outcome alone.
    if (expectedCodeGiven && expectedCode != Status::ErrNoError)
        text += QStringLiteral(" %1 (%2)").arg(expectedCode).arg(PlainWords::errorCode(expectedCode));
    return text;
}

namespace CommandParser {

// Walks the line once with two flags: quoted while inside double quotes, inWord once a word has
// begun. Quotes may open in the middle of a word, so a"b c"d becomes the single word ab cd. There
// is no escape, so a double quote cannot be part of a word.
bool splitWords(const QString &line, QStringList *words, QString *error)
{
    words->clear();
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : line) {
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                word += c;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // The word begins at the quote, not at its first character: this is what makes "" an
            // empty word instead of nothing.
            inWord = true;
        } else if (c.isSpace()) {
            // Several blanks in a row append nothing, since inWord is false after the first.
            if (inWord)
                words->append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        *error = QStringLiteral("a quote is not closed");
        return false;
    }
    // The last word has no blank after it to end it.
    if (inWord)
        words->append(word);
    return true;
}

// Resets the command first, so whatever the caller stored in it before is lost. The options are
// read before the kind is known, which is why their fit to the kind is checked near the end.
bool parse(const QStringList &words, Command *command, QString *error)
{
    *command = Command();
    if (words.isEmpty()) {
        *error = QStringLiteral("no command");
        return false;
    }
    command->name = words.first();
    // Splitting has removed the quotes, so words with a space and empty words get them back for
    // display: outbox and Team lunch become outbox "Team lunch". Nothing here parses this text
    // again.
    QStringList written;
    for (const QString &word : words)
        written.append(word.contains(QLatin1Char(' ')) || word.isEmpty() ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    command->text = written.join(QLatin1Char(' '));

    QStringList arguments;
    if (!readActionOptions(words, command, &arguments, error))
        return false;
    command->arguments = arguments;

    // Options are recognised by fields that differ from their defaults, as readActionOptions()
    // reads them for every kind of command.
    const bool hasActionOptions = command->cancelWhen != Command::NoCancel || command->hold || command->repeat != 1;
    if (command->name == QLatin1String("wait")) {
        command->kind = Command::Wait;
        // "wait 0" is accepted; a negative number is not.
        if (arguments.size() != 1 || !parseMilliseconds(arguments.first(), &command->waitMs)) {
            *error = QStringLiteral("wait takes a number of milliseconds: wait MS");
            return false;
        }
    } else if (command->name == QLatin1String("outbox")) {
        command->kind = Command::Outbox;
        if (arguments.size() != 1) {
            *error = QStringLiteral("outbox takes the subject of the message: outbox SUBJECT");
            return false;
        }
    } else if (command->name == QLatin1String("daemon-sync")) {
        command->kind = Command::DaemonSync;
        if (!arguments.isEmpty()) {
            *error = QStringLiteral("daemon-sync takes no arguments");
            return false;
        }
    } else if (const ActionWords *action = findAction(command->name)) {
        command->kind = Command::Action;
        // A negative maximum switches the upper limit off. "part" with two locations fails as 2 >
        // 1, while "list" takes as many folders as are written.
        if (arguments.size() < action->minimumArguments
            || (action->maximumArguments >= 0 && arguments.size() > action->maximumArguments)) {
            *error = QStringLiteral("usage: %1").arg(QLatin1String(action->usage));
            return false;
        }
        // The counts in the table cannot tell a flag word from a message, so "flag 2 3" would pass
        // them; the first argument is checked by its text as well.
        if (command->name == QLatin1String("flag")) {
            static const QStringList flags{QStringLiteral("read"), QStringLiteral("unread"),
                                           QStringLiteral("important"), QStringLiteral("unimportant")};
            if (!flags.contains(arguments.first())) {
                *error = QStringLiteral("usage: %1").arg(QLatin1String(action->usage));
                return false;
            }
        }
    } else {
        *error = QStringLiteral("unknown command \"%1\"").arg(command->name);
        return false;
    }
    // Cancelling, holding and repeating mean something only for an action; on "wait 500 --hold"
    // the option is reported, not ignored.
    if (hasActionOptions && command->kind != Command::Action) {
        *error = QStringLiteral("--cancel, --cancel-after, --hold and --repeat apply to actions only");
        return false;
    }
    command->setDefaultExpectation();
    return true;
}

// Each copy takes over everything else, including the expectation and the script line. Call it
// after the whole script is parsed: an expect line changes only the last command in the list, so
// with repeats written out earlier it would reach the last copy alone.
void expandRepeats(QList<Command> *commands)
{
    QList<Command> expanded;
    for (const Command &command : qAsConst(*commands)) {
        if (command.repeat <= 1) {
            expanded.append(command);
            continue;
        }
        for (int i = 1; i <= command.repeat; ++i) {
            Command copy = command;
            // A copy stands for one run, so expanding the list a second time changes nothing.
            copy.repeat = 1;
            copy.text = QStringLiteral("%1 (%2 of %3)").arg(command.text).arg(i).arg(command.repeat);
            expanded.append(copy);
        }
    }
    *commands = expanded;
}

// Stops at the first problem; commands from earlier lines are then still in *commands, so callers
// have to go by the return value.
bool parseScript(const QString &text, QList<Command> *commands, QString *error)
{
    commands->clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Counted from 1 over all lines, blank ones and comments included, so it matches what an
        // editor shows.
        const int lineNumber = i + 1;
        const QString line = lines.at(i).trimmed();
        // A # starts a comment only at the beginning of a line; further on it belongs to a word.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;

        QStringList words;
        QString why;
        if (!splitWords(line, &words, &why)) {
            *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(why);
            return false;
        }
        // first() is valid here: a trimmed line that is not empty gives at least one word, or has
        // already failed on an open quote.
        if (words.first() == QLatin1String("run") || words.first() == QLatin1String("session")) {
            *error = QStringLiteral("line %1: %2 works on the command line only: scripts do not nest (%3)")
                         .arg(lineNumber)
                         .arg(words.first())
                         .arg(words.first() == QLatin1String("run") ? QStringLiteral("put that script's commands here")
                                                                    : QStringLiteral("run zelmail-host session on its own"));
            return false;
        }
        // Handled before parse(), which knows no such command. The line belongs to the command
        // directly before it, so a wait in between makes it an error.
        if (words.first() == QLatin1String("expect")) {
            if (commands->isEmpty() || commands->last().kind != Command::Action) {
                *error = QStringLiteral("line %1: expect follows the action it is about").arg(lineNumber);
                return false;
            }
            // parse() leaves this false, so it is true only when an expect line has been applied.
            if (commands->last().expectationGiven) {
                *error = QStringLiteral("line %1: the action has an expect line already").arg(lineNumber);
                return false;
            }
            if (!parseExpect(words, &commands->last(), &why)) {
                *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(why);
                return false;
            }
            continue;
        }
        Command command;
        if (!parse(words, &command, &why)) {
            *error = QStringLiteral("line %1: %2").arg(lineNumber).arg(why);
            return false;
        }
        // Set after parse(), which would reset it to 0.
        command.line = lineNumber;
        commands->append(command);
    }
    // A script that runs nothing would pass without having checked anything.
    if (commands->isEmpty()) {
        *error = QStringLiteral("the script holds no command");
        return false;
    }
    return true;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: zelmail-host [options] [command [arguments...] [action options]]\n"
        "Plays QMF's message server for the zelmail plugin and runs QMF actions on one account against\n"
        "the ActiveSync daemon on the session bus (the stand-in daemon when nobody answers there).\n"
        "\n"
        "Commands: session (the default), folders, sync, list FOLDER..., fetch MESSAGE..., part LOCATION,\n"
        "  flag read|unread|important|unimportant MESSAGE..., delete MESSAGE..., send [SUBJECT],\n"
        "  search TEXT, run FILE (a script; \"-\" for standard input)\n"
        "Action options: --cancel-after MS, --cancel, --hold, --repeat N\n"
        "Options: --bus ADDRESS, --no-daemon, --daemon PROGRAM, --completion-delay MS, --action-timeout MS,\n"
        "  --trace, --settings-png FILE, --user, --password, --server, --port, --no-ssl, --domain,\n"
        "  --email, --no-push, -h/--help\n"
        "Exit status: 0 every action ended as expected, 1 one did not, 2 the host could not start.\n"
        "\n"
        "The full reference, with the script language and the mailbox: docs/host.md\n");
}

// The folder names and the message numbers refer to what HostAccount::create() puts into the
// store, so a change to the mailbox's order can make these lines mean other folders and messages.
// Order matters within the script too: outbox has to come before the daemon-sync that is to find
// its message.
QString sessionScript()
{
    return QStringLiteral(
        "# The default session: every kind of action the plugin serves.\n"
        "folders\n"
        "sync\n"
        "# Within five seconds of the last one: the plugin answers without asking the daemon.\n"
        "sync\n"
        "list Inbox\n"
        "list Inbox Projects\n"
        "fetch 2\n"
        "part 1-1.2\n"
        "flag read 2\n"
        "delete 4\n"
        "# A message waits in the outbox when the daemon begins a synchronisation by itself: the\n"
        "# plugin sends the outbox, and opens no action of its own in the server.\n"
        "outbox \"Minutes of Monday's meeting\"\n"
        "daemon-sync\n"
        "send \"Re: Quarterly figures\"\n"
        "search invoice\n"
        "# A search cancelled while the daemon works on it: QMF cancels it as any other action.\n"
        "search budget --hold --cancel\n"
        "expect failed cancelled\n"
        "# A download cancelled while the daemon works on it.\n"
        "fetch 1 --hold --cancel\n"
        "expect failed cancelled\n");
}

} // namespace CommandParser
