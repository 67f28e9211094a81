#ifndef STATUSERRORCODE_H
#define STATUSERRORCODE_H

#include <qmailserviceaction.h>

// Maps a daemon result code to the error code QMF expects; ErrNoError means success.
// The table is fixed by the daemon's numbering, not by QMF's enumerators: where a QMF build
// numbers them differently, the numbers here still decide.
QMailServiceAction::Status::ErrorCode statusErrorCode(int code);

#endif
