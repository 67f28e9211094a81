#include "hostsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>

// zelmail-host: a message-server host for the zelmail plugin. Run it inside a session bus; it
// uses the ActiveSync daemon that answers there, or starts the stand-in daemon.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelmail-host"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads the zelmail plugin as QMF's message server does and runs a session of QMF actions "
        "against the ActiveSync daemon on the session bus (the stand-in daemon is started when none answers)."));
    parser.addHelpOption();
    const QCommandLineOption daemonOption(QStringLiteral("daemon"),
                                          QStringLiteral("The stand-in daemon to start when no daemon answers."),
                                          QStringLiteral("program"),
                                          QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("asdaemon-standin")));
    const QCommandLineOption delayOption(QStringLiteral("completion-delay"),
                                         QStringLiteral("How long the stand-in takes per request, in milliseconds."),
                                         QStringLiteral("ms"), QStringLiteral("2000"));
    const QCommandLineOption traceOption(QStringLiteral("trace"),
                                         QStringLiteral("Also show the plugin's trace log (the \"Messaging\" category)."));
    parser.addOption(daemonOption);
    parser.addOption(delayOption);
    parser.addOption(traceOption);
    parser.process(app);
    if (!parser.isSet(traceOption))
        QLoggingCategory::setFilterRules(QStringLiteral("Messaging.debug=false"));

    HostSession::Options options;
    options.daemonProgram = parser.value(daemonOption);
    bool ok = false;
    options.daemonCompletionDelayMs = parser.value(delayOption).toInt(&ok);
    if (!ok || options.daemonCompletionDelayMs < 0)
        parser.showHelp(2);

    QTextStream out(stdout);
    HostSession session(options, out);
    return session.run();
}
