#ifndef QMAILLOG_P_H
#define QMAILLOG_P_H

#include "qmaillog.h"

// The stand-in's own trace goes where each QMF line sends its message server's: the Messaging
// category of the Qt 5 generation, or the current line's lcMessaging.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#  define qmfTrace() qCDebug(lcMessaging)
#else
#  define qmfTrace() qMailLog(Messaging)
#endif

#endif
