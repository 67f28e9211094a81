#ifndef DAEMONLINK_H
#define DAEMONLINK_H

#include "childprocess.h"

#include <QString>
#include <QStringList>

// The ActiveSync daemon as the host sees it: whoever owns the daemon's name on the session bus,
// or the stand-in daemon that the host starts when nobody does. When the daemon is the stand-in
// (started here, or found answering on its control object), the host can read its call log and
// script it; against any other daemon those steps are skipped.
class DaemonLink
{
public:
    struct Options
    {
        QString standInProgram;
        int completionDelayMs = 500;
        bool mayStart = true; // false: refuse to run when nobody owns the name
    };

    // Makes sure a daemon answers; false with *error when none does and none could be started.
    // *what says which daemon it is.
    bool ensure(const Options &options, QString *what, QString *error);
    bool isStandIn() const { return m_standIn; }
    bool startedHere() const { return m_process.state() != QProcess::NotRunning; }
    void stop();

    // The stand-in's control object (daemon/README.md). Each is one blocking D-Bus round trip
    // to the daemon, ordered after every call the plugin has made before it.
    bool calls(QStringList *lines, QString *error = nullptr) const;
    // The calls the stand-in received since the last time this was asked (since start the first
    // time): one round trip whose cost does not grow with the log. False when the daemon is not
    // the stand-in or the log cannot be read.
    bool newCalls(QStringList *lines);
    // The next call of the operation is accepted but not completed until it is aborted.
    bool holdNext(const QString &operation, QString *error) const;
    bool emitSyncStarted(quint64 account, QString *error) const;
    bool emitSyncCompleted(quint64 account, QString *error) const;
    bool setSyncInfo(quint64 account, int syncState, int syncProgress, QString *error) const;

private:
    bool control(const QString &method, const QVariantList &arguments, QVariantList *reply, QString *error) const;

    ChildProcess m_process;
    bool m_standIn = false;
    int m_callsRead = 0;
};

#endif
