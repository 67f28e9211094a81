#ifndef SYNCFOLLOWER_H
#define SYNCFOLLOWER_H

#include <qmailserviceaction.h>

#include <QObject>

class QMailProtocolAction;
class RequestHost;

// Makes a synchronisation that the daemon starts on its own visible to QMF as an action of the
// account (the FAKE action): on the daemon's "syncStarted" for the account, while no action of
// the source runs, it opens a protocol request of its own through QMF and keeps the service
// waiting until the daemon's "syncCompleted", a tick that finds the daemon no longer
// synchronising, or the daemon's loss. A child of the source.
class SyncFollower : public QObject
{
    Q_OBJECT

public:
    SyncFollower(RequestHost &host, QObject *parent);

    // The FAKE action runs at QMF.
    bool isWorking() const;
    // Called on each tick of the service's waiting with the account's synchronisation state: a
    // followed synchronisation that the daemon no longer runs ends here, as if its
    // "syncCompleted" had come. True when it ended.
    bool endFinished(int syncState);

signals:
    // The followed synchronisation ended, after the waiting did; success unless the daemon went.
    void completed(bool success);

private slots:
    void onSyncStarted();
    void onSyncStarted(qulonglong account);
    void onSyncCompleted(qulonglong account);

private:
    void onActivity(QMailServiceAction::Activity activity);
    // Opens the FAKE action for a daemon synchronisation of the account, unless one is open.
    void follow(qulonglong account);
    // Ends the followed synchronisation with the daemon's code (success: it ended; refused: the
    // daemon went away); remembered until the FAKE action runs when it comes earlier.
    void end(int code);
    qulonglong accountNumber() const;

    RequestHost &host;
    QMailProtocolAction *fakeAction;
    // From the FAKE action's protocol request until its end has been reported.
    bool open = false;
    // The daemon's code for an end of the followed synchronisation that came before the FAKE
    // action ran; 0 when none came.
    int earlyEnd = 0;
    // How often the daemon's bus name has lost its owner.
    int daemonsLost = 0;
};

#endif
