#ifndef DAEMONFIXTURE_H
#define DAEMONFIXTURE_H

#include "scriptedreply.h"

#include <searchtypes.h>

#include <QByteArray>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantList>

// DaemonFixture: the stand-in ActiveSync daemon (asdaemon-standin from ZELMAIL_BIN_DIR) as a
// child process of a test, on the test executable's private session bus.
//
//   class TestSomething : public QObject
//   {
//       Q_OBJECT
//       DaemonFixture daemon;
//   private slots:
//       void initTestCase() { installConnectWarningGuard(); QVERIFY(daemon.start()); }
//       void init() { QVERIFY(daemon.reset()); }
//       void cleanup() { daemon.dumpOutputIfFailed(); }
//       void cleanupTestCase() { QVERIFY(daemon.stop()); }
//
//       void refusedSend()
//       {
//           QVERIFY(daemon.scriptReply("sendMail", ScriptedReply::refuse()));
//           ... the code under test sends message 9 of account 5 ...
//           ZEL_COMPARE_CALLS(daemon, QStringList{"sendMail(5, 9)"});
//       }
//   };
//
// After reset() the daemon answers requests with the identifiers 1, 2, 3, ... and completes
// each with 200 after its completion delay (50 ms unless --completion-delay was given to
// start()); a sync marks its account synchronising and broadcasts syncStarted/syncCompleted;
// a part download streams percentages to its notifier path. Scripts, auto-completion and the
// other control wrappers change that. calls() is the log of every call the daemon received,
// in the form documented in daemon/calllog.h; a scripted test ends with ZEL_COMPARE_CALLS.
// Control calls that fail print a warning with the daemon's reason and return false.
class DaemonFixture : public QObject
{
    Q_OBJECT
public:
    explicit DaemonFixture(QObject *parent = nullptr);
    // Kills a daemon still running and ends the process with a failure: every test stops the
    // daemons it starts.
    ~DaemonFixture() override;

    // Starts the daemon and waits for its name and its ready line. Fails when another process
    // owns the daemon's name (a stale daemon) or the daemon does not come up.
    bool start(const QStringList &extraArguments = {});
    // Starts a successor while another daemon owns the name: it waits in the bus's queue and
    // takes the name over the moment the owner lets go, with no moment in which nobody owns it.
    // Until then its control calls reach it all the same.
    bool startQueued();
    // Quits the daemon through the control object; true when it exited cleanly (status 0) and
    // its name is gone. True at once when no daemon runs.
    bool stop();
    // SIGTERM; true when the daemon exited cleanly and its name is gone.
    bool terminate();
    // SIGKILL, to test a daemon that dies; waits until its name is gone.
    void kill();
    // SIGKILL, then waits until the bus no longer gives the name to this daemon, without running
    // this thread's event loop: whatever the bus says about the change reaches the code under
    // test only when the test next lets events through, after what the test does meanwhile.
    bool killUnnoticed();
    // stop(), then start() with the arguments of the last start().
    bool restart();
    bool isRunning() const;
    QStringList startArguments() const { return m_arguments; }

    // Control reset: no requests, scripts, calls or sync information; identifiers from 1.
    bool reset();
    enum Completion { AutoCompletion, ManualCompletion };
    // For init() of suites whose tests stop or kill the daemon: start() (without extra arguments)
    // when no daemon runs, then reset(); with ManualCompletion also setAutoCompletion(false), so
    // that each test decides when and how the daemon reports.
    bool readyForTest(Completion completion);
    // Prints the daemon's output, only when the current test has failed.
    void dumpOutputIfFailed();

    // For requests accepted from now on; delayMs also paces a synchronisation's progress.
    bool setAutoCompletion(bool enabled, int delayMs = 0);
    // Queues a reply for the next call of the operation ("sync", ..., "isRequestAlive").
    bool scriptReply(const QString &operation, const ScriptedReply &reply);
    // Completes a request that the daemon runs, with its account; false when none runs.
    bool completeRequest(int request, int code);
    // Plain emissions with any arguments, also for identifiers the daemon never issued.
    bool emitRequestCompleted(int code, qulonglong account, int request);
    bool emitSearchMailboxCompleted(int status, qulonglong account, const Activesync::SearchMailboxResult &result,
                                    int request);
    bool emitSyncStarted(qulonglong account);
    bool emitSyncCompleted(qulonglong account);
    bool setSyncInfo(qulonglong account, int syncState, int syncProgress);
    // A connection of the daemon's to a local-socket path; *connection is its index.
    bool notifierConnect(const QString &path, int *connection);
    // Returns once the bytes are written out to the peer.
    bool notifierWrite(int connection, const QByteArray &bytes);
    bool notifierClose(int connection);

    // The call log, oldest first; empty (with a warning) when the daemon cannot be asked.
    QStringList calls();
    // The control's callsSince: the calls after the first count; false when the control refuses.
    bool callsSince(int count, QStringList *lines);
    bool clearCalls();
    // Waits until the log holds at least count calls.
    bool waitForCalls(int count, int timeoutMs = 5000);
    // A synchronisation point for checks that something did not happen: an asynchronous call
    // to the daemon, waited for in the event loop. It returns once the daemon has handled every
    // call this process sent before, and everything the daemon sent before its answer (signals,
    // broadcasts) has been delivered here, as has every event posted to this thread before it.
    // What the daemon does later of its own accord (a scheduled completion) is not covered.
    bool roundTrip();
    // The daemon's stdout and stderr so far.
    QString output() const { return m_output; }

    // For ZEL_COMPARE_CALLS: fails the current test, printing both lists, unless the log is
    // exactly the expected calls (or the log cannot be read).
    bool compareCalls(const QStringList &expected, const char *file, int line);

private:
    QDBusMessage control(const QString &method, const QVariantList &arguments = {});
    bool controlSucceeds(const QString &method, const QVariantList &arguments = {});
    bool readCalls(QStringList *lines);
    bool waitForExit(const char *how);
    bool waitUntilNameGone();
    bool launch(const QStringList &arguments);
    // Whether this daemon's connection owns the name now.
    bool ownsName() const;
    void readOutput();

    QProcess *m_process = nullptr;
    QStringList m_arguments;
    QString m_output;
    // The daemon's own connection on the bus: its control calls go there, so that a successor
    // waiting for the name is reached too.
    QString m_address;
};

// Fails the test function (and returns from it) unless the daemon's call log is exactly
// `expected`, a QStringList: nothing missing, nothing extra, in this order.
#define ZEL_COMPARE_CALLS(fixture, expected)                                                                           \
    do {                                                                                                               \
        if (!(fixture).compareCalls((expected), __FILE__, __LINE__))                                                   \
            return;                                                                                                    \
    } while (false)

#endif
