#ifndef ZELQMFCOMPAT_H
#define ZELQMFCOMPAT_H

// Not part of QMF: the few places where QMF's Qt 5 generation and its current line (built with
// Qt 6) differ in API the plugin uses, gathered here so that no other source of the plugin needs
// to know which line it is built against. It stands beside either QMF, the stand-in or an
// installed one, on the plugin's include path.

#include <QVariant>
#include <QVariantMap>
#include <QtGlobal>

#include <qmaillog.h>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

#include <QLoggingCategory>

// The current line has no qMailLog: its trace goes through QMF's own logging category, so the
// plugin's lines are switched on with the server's ("org.qt.messageserver.debug=true").
// qMailLog(Messaging) becomes qCDebug(lcMessaging); any other category does not compile.
#define qMailLog(category) qCDebug(lc##category)

// What a protocol request carries: a map in the current line.
using ZelProtocolData = QVariantMap;

#else

// Any value in the Qt 5 generation.
using ZelProtocolData = QVariant;

#endif

#endif
