// zelmail-host: plays QMF's message server for the zelmail plugin, so that an integrator can run
// any action of the plugin against an ActiveSync daemon (the stand-in or their own), script a
// sequence of them, and see at a glance what passed.

#include "command.h"
#include "console.h"
#include "hostsession.h"
#include "mailbox.h"
#include "privatebus.h"
#include "settingspicture.h"
#include "terminationwatcher.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Also the status when the bus, the session's set-up or the drawing fails, because those paths
// return through fail() too.
constexpr int exitUsage = 2;

// Keeps each option as an object, so that the one registered with the parser is also the one used
// to look up its value. A last text argument, as in "500", is the default that value() returns
// when the option is not given.
struct Options
{
    QCommandLineOption bus{QStringLiteral("bus"),
                           QStringLiteral("Use the D-Bus bus at <address> as the session bus. Without it the host uses "
                                          "DBUS_SESSION_BUS_ADDRESS, or starts a private bus of its own when that is not set."),
                           QStringLiteral("address")};
    QCommandLineOption noDaemon{QStringLiteral("no-daemon"),
                                QStringLiteral("Do not start the stand-in daemon when nobody owns the daemon's name; fail instead.")};
    // Has no default here because the fallback path depends on the application's directory, which
    // readSessionOptions() works out.
    QCommandLineOption daemon{QStringLiteral("daemon"), QStringLiteral("The stand-in daemon to start when no daemon answers."),
                              QStringLiteral("program")};
    QCommandLineOption delay{QStringLiteral("completion-delay"),
                             QStringLiteral("How long the stand-in takes per request, in milliseconds (default 500)."),
                             QStringLiteral("ms"), QStringLiteral("500")};
    QCommandLineOption timeout{QStringLiteral("action-timeout"),
                               QStringLiteral("The message server fails an action that reports nothing for <ms> "
                                              "milliseconds (default 60000)."),
                               QStringLiteral("ms"), QStringLiteral("60000")};
    QCommandLineOption trace{QStringLiteral("trace"), QStringLiteral("Also show the plugin's trace log (the \"Messaging\" category).")};
    QCommandLineOption settingsPng{QStringLiteral("settings-png"),
                                   QStringLiteral("Draw the plugin's settings form, filled from the account, into the PNG <file> "
                                                  "and exit."),
                                   QStringLiteral("file")};
    QCommandLineOption user{QStringLiteral("user"), QStringLiteral("The account's user name (default demo)."),
                            QStringLiteral("name"), QStringLiteral("demo")};
    QCommandLineOption password{QStringLiteral("password"),
                                QStringLiteral("The account's password (default none); it is stored encoded and never shown."),
                                QStringLiteral("text")};
    QCommandLineOption server{QStringLiteral("server"), QStringLiteral("The ActiveSync server (default mail.example.com)."),
                              QStringLiteral("host"), QStringLiteral("mail.example.com")};
    QCommandLineOption port{QStringLiteral("port"), QStringLiteral("The server's port (default 443)."), QStringLiteral("number"),
                            QStringLiteral("443")};
    QCommandLineOption noSsl{QStringLiteral("no-ssl"), QStringLiteral("Connect without encryption (default: SSL).")};
    QCommandLineOption domain{QStringLiteral("domain"), QStringLiteral("The account's domain (default EXAMPLE)."),
                              QStringLiteral("name"), QStringLiteral("EXAMPLE")};
    QCommandLineOption email{QStringLiteral("email"), QStringLiteral("The account's e-mail address (default demo@example.com)."),
                             QStringLiteral("address"), QStringLiteral("demo@example.com")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("A short usage.")};
    QCommandLineOption noPush{QStringLiteral("no-push"),
                              QStringLiteral("The account has push off: flagging and deletion then stay local (default: on).")};

    // An option has to be in this list to be recognised; one declared above but left out would be
    // rejected by the parser as unknown.
    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({bus, noDaemon, daemon, delay, timeout, trace, settingsPng, user, password, server, port, noSsl,
                           domain, email, noPush, help});
    }
};

int fail(const QString &text)
{
    std::fprintf(stderr, "zelmail-host: %s\n", qPrintable(text));
    return exitUsage;
}

// The whole text must be a decimal number within the bounds, both included, so "12x" is refused. A
// default goes through the same test as a typed value. *value is overwritten even on failure (with
// 0 when the text is no number), so callers must not use it after false.
bool readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, int minimum, int maximum, int *value)
{
    bool ok = false;
    *value = parser.value(option).toInt(&ok, 10);
    return ok && *value >= minimum && *value <= maximum;
}

// What to run: the positional words are one command, or "run FILE", or nothing (the session).
// Checked whole against the account's mailbox, so that nothing starts for a run that cannot go.
bool readCommands(QStringList words, QList<Command> *commands, QString *error)
{
    // With no words given, the default is added to this function's own copy, which also makes the
    // later calls of first() valid.
    if (words.isEmpty())
        words.append(QStringLiteral("session"));
    if (words.first() == QLatin1String("session")) {
        if (words.size() > 1) {
            *error = QStringLiteral("session takes no arguments");
            return false;
        }
        if (!CommandParser::parseScript(CommandParser::sessionScript(), commands, error)) {
            *error = QStringLiteral("the built-in session: ") + *error;
            return false;
        }
    } else if (words.first() == QLatin1String("run")) {
        if (words.size() != 2) {
            *error = QStringLiteral("usage: run FILE (\"-\" for standard input)");
            return false;
        }
        QFile file;
        // The comma expression sets the file name before the open, so both branches yield whether
        // the open succeeded.
        const bool opened = words.at(1) == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                              : (file.setFileName(words.at(1)), file.open(QIODevice::ReadOnly));
        if (!opened) {
            *error = QStringLiteral("cannot read %1: %2").arg(words.at(1), file.errorString());
            return false;
        }
        if (!CommandParser::parseScript(QString::fromUtf8(file.readAll()), commands, error)) {
            *error = QStringLiteral("%1: %2").arg(words.at(1), *error);
            return false;
        }
    } else {
        // Any other first word is taken as a single command, with the remaining words handed to
        // the parser along with it.
        Command command;
        if (!CommandParser::parse(words, &command, error))
            return false;
        commands->append(command);
    }
    // After the repeats are expanded: each send of a repeated send adds a message.
    CommandParser::expandRepeats(commands);
    if (!Mailbox::check(*commands, error)) {
        if (words.first() == QLatin1String("run"))
            *error = QStringLiteral("%1: %2").arg(words.at(1), *error);
        return false;
    }
    return true;
}

// Must run after the application object exists, because applicationDirPath() depends on it. On
// failure *session may be partly filled, so the caller has to give up.
bool readSessionOptions(const QCommandLineParser &parser, const Options &options, HostSession::Options *session,
                        QString *error)
{
    if (!readNumber(parser, options.delay, 0, 3600000, &session->daemon.completionDelayMs)) {
        *error = QStringLiteral("--completion-delay takes a number of milliseconds");
        return false;
    }
    if (!readNumber(parser, options.timeout, 1, 86400000, &session->actionTimeoutMs)) {
        *error = QStringLiteral("--action-timeout takes a number of milliseconds");
        return false;
    }
    session->daemon.mayStart = !parser.isSet(options.noDaemon);
    // Without --daemon, the program is looked for next to the host's own executable, not in the
    // current directory or the search path.
    session->daemon.standInProgram = parser.isSet(options.daemon)
                                         ? parser.value(options.daemon)
                                         : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("asdaemon-standin"));
    return true;
}

// Only the port can be refused; the texts are taken as typed. SSL and push are on by default, so
// their options are negative and are inverted here.
bool readAccount(const QCommandLineParser &parser, const Options &options, AccountDetails *details, QString *error)
{
    details->userName = parser.value(options.user);
    details->password = parser.value(options.password);
    details->server = parser.value(options.server);
    details->ssl = !parser.isSet(options.noSsl);
    details->domain = parser.value(options.domain);
    details->email = parser.value(options.email);
    details->push = !parser.isSet(options.noPush);
    if (!readNumber(parser, options.port, 1, 65535, &details->port)) {
        *error = QStringLiteral("--port takes a number from 1 to 65535");
        return false;
    }
    return true;
}

int drawSettings(const QString &file, const AccountDetails &details)
{
    QSize size;
    QString error;
    if (!SettingsPicture::render(details, file, &size, &error))
        return fail(error);
    std::printf("the settings form (%dx%d) is in %s\n", size.width(), size.height(), qPrintable(file));
    return 0;
}

// The bus address is settled before anything opens the session bus, which reads it once.
bool settleBus(const QCommandLineParser &parser, const Options &options, PrivateBus *privateBus, Console &console,
               QString *error)
{
    // An address given on the command line replaces one already in the environment. A variable
    // that is set but empty counts as absent, so it too leads to a private bus.
    if (parser.isSet(options.bus)) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", parser.value(options.bus).toLocal8Bit());
    } else if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (!privateBus->start(error)) {
            *error = QStringLiteral("no session bus, and none of its own: ") + *error;
            return false;
        }
        // Has to come before the first sessionBus() call below, which connects to whatever address
        // the environment holds at that moment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", privateBus->address().toLocal8Bit());
        console.line(QStringLiteral("no session bus: started a private one (dbus-daemon, process %1)").arg(privateBus->processId()));
    }
    // This first use opens the connection, so an unusable address is reported here and not later
    // during set-up.
    if (!QDBusConnection::sessionBus().isConnected()) {
        *error = QStringLiteral("cannot connect to the session bus: %1").arg(QDBusConnection::sessionBus().lastError().message());
        return false;
    }
    return true;
}

} // namespace

// The steps depend on their order: options are parsed before the application object is made,
// account and commands are checked before a bus is settled, and the session is set up only on a
// settled bus. Failures on the way return through fail(); after that the session's own result
// becomes the exit status.
int main(int argc, char *argv[])
{
    // Collected by hand because QCoreApplication::arguments() needs an application object, which
    // does not exist yet.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    QCommandLineParser parser;
    // Options of an action ("sync --cancel-after 300") belong to the command, not to the host.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const Options options;
    options.addTo(parser);
    // Read before any application object exists: drawing the form needs widgets on the
    // offscreen platform, and everything else must not have touched the bus before its address
    // is settled. A wrong option is a usage error like any other (2), not a failed action (1).
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // parse() does not act on the help option by itself, so it is handled here, before an
    // application or a bus is needed.
    if (parser.isSet(options.help)) {
        std::fputs(qPrintable(CommandParser::helpText()), stdout);
        return 0;
    }
    const bool drawing = parser.isSet(options.settingsPng);
    std::unique_ptr<QCoreApplication> app;
    if (drawing) {
        // The platform is chosen while QApplication is constructed, so the variable must be set
        // before the next line.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app.reset(new QApplication(argc, argv));
    } else {
        app.reset(new QCoreApplication(argc, argv));
    }
    QCoreApplication::setApplicationName(QStringLiteral("zelmail-host"));
    // qMailLog's lines are uncategorised debug messages, as QMF's Qt 5 generation writes them, on
    // unless switched off; the current line's category org.qt.messageserver is off unless switched
    // on. Each rule is idle on the other line.
    QLoggingCategory::setFilterRules(parser.isSet(options.trace) ? QStringLiteral("org.qt.messageserver.debug=true")
                                                                 : QStringLiteral("default.debug=false"));

    HostSession::Options sessionOptions;
    QString error;
    // The account comes first because both ways onward need it. Drawing then returns at once, so
    // it neither reads the positional words nor settles a bus.
    if (!readAccount(parser, options, &sessionOptions.account, &error))
        return fail(error);
    if (drawing)
        return drawSettings(parser.value(options.settingsPng), sessionOptions.account);
    // The || stops at the first failure, so error holds the text of that one. Up to this point no
    // bus or daemon has been started, and a wrong script costs nothing.
    QList<Command> commands;
    if (!readSessionOptions(parser, options, &sessionOptions, &error)
        || !readCommands(parser.positionalArguments(), &commands, &error))
        return fail(error);

    // Declaration order matters from here on: locals are destroyed in reverse, so the session goes
    // before the console it refers to and before the private bus object.
    PrivateBus privateBus;
    QTextStream out(stdout);
    Console console(out, Console::isTerminal(STDOUT_FILENO));
    // Serves only as the context of the connection below. Being declared after the console, it is
    // destroyed first, which disconnects the lambda before its captured reference becomes invalid.
    const QObject flushing;
    // Flushes each time the event loop is about to wait, so lines written so far are visible while
    // an action is still running. The dispatcher exists because the application object was created
    // above.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &flushing,
                     [&console] { console.flush(); });
    if (!settleBus(parser, options, &privateBus, console, &error))
        return fail(error);

    HostSession session(sessionOptions, console);
    TerminationWatcher termination;
    // Connected before setUp(), so that a termination request can reach the session during set-up
    // as well as during the run.
    QObject::connect(&termination, &TerminationWatcher::terminationRequested, &session, &HostSession::interrupt);
    if (!session.setUp(&error))
        return fail(error);
    return session.run(commands);
}
