#ifndef STATUSERRORCODE_H
#define STATUSERRORCODE_H

#include <qmailserviceaction.h>

// Maps a daemon result code to the error code QMF expects; ErrNoError means success.
// The daemon's codes are its own numbers; the results are named, never numbered, because QMF's
// generations number the enumerators differently.
QMailServiceAction::Status::ErrorCode statusErrorCode(int code);

// The number under which the daemon knows a QMF error code (a cancellation's reason, which goes
// to abortRequest and stopSync, and which comes back through statusErrorCode unchanged). The
// daemon speaks the numbering of QMF's Qt 5 generation whatever QMF the plugin is built against.
int daemonErrorCode(QMailServiceAction::Status::ErrorCode code);

// The code with which a request reports a daemon call that ran out of its time limit: QMF's
// ErrTimeout in the daemon's numbering, which statusErrorCode maps back to ErrTimeout, as it
// maps the daemon's number of ErrCancel back to ErrCancel. A run-out is not the daemon's
// refusal (-1): the user is to hear "timed out", not "check your settings".
int timedOutCode();

#endif
