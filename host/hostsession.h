#ifndef HOSTSESSION_H
#define HOSTSESSION_H

#include <qmailid.h>
#include <qmailserviceaction.h>

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QTextStream>

#include <functional>
#include <memory>

class MessageServer;

// Plays the message server for one session: loads the plugin, creates a "zelmail" account,
// makes sure an ActiveSync daemon answers on the session bus (starting the stand-in when none
// does), and runs a short series of QMF actions against it, printing each as it happens.
class HostSession : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString daemonProgram;         // the stand-in to start when no daemon answers
        int daemonCompletionDelayMs = 2000;
        int actionTimeoutMs = 60000;
    };

    HostSession(const Options &options, QTextStream &out);
    ~HostSession() override;

    // 0 when every action ended as expected.
    int run();

private:
    struct Step
    {
        QString title;
        std::function<QMailServiceAction *(QObject *parent)> start;
        QMailServiceAction::Activity expected;
        int expectedError;    // checked when the step is expected to fail
        bool cancelUnderWay;  // cancel as soon as the action reports its first progress
    };

    bool ensureDaemon();
    bool loadPlugin();
    bool createAccount();
    bool runStep(const Step &step);
    void addOutgoingMessage();
    void say(const QString &text);

    Options options;
    QTextStream &out;
    QElapsedTimer clock;
    std::unique_ptr<MessageServer> server;
    QProcess daemon;
    QMailAccountId account;
    QMailMessageId received;  // a message whose attachment the session downloads
    QMailFolderId outboxFolder;
    QMailMessageId outgoing;  // the message the session sends
};

#endif
