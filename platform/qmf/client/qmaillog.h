#ifndef QMAILLOG_H
#define QMAILLOG_H

#include "qmailglobal.h"

#include <QDebug>
#include <QLoggingCategory>

// Trace logging by category: qMailLog(Messaging) << "text" << 42; is a QDebug stream at debug
// level (items separated by one blank, strings quoted) while the category is enabled, and
// evaluates nothing otherwise. Each line is one message of type QtDebugMsg whose
// QMessageLogContext::category is the category's name ("Messaging") and whose text is exactly
// what the stream produced, without a prefix. Qt's default output format,
// "%{if-category}%{category}: %{endif}%{message}", prints it as "Messaging: text 42".
//
// Categories are enabled for debug output by default and follow QT_LOGGING_RULES
// ("Messaging.debug=false" silences one). Declare a further category in a header with
// QMAILLOG_DECLARE_CATEGORY(Name) and define it once in a source with
// QMAILLOG_DEFINE_CATEGORY(Name).
#define QMAILLOG_DECLARE_CATEGORY(name) const QLoggingCategory &qMailLogCategory_##name();
#define QMAILLOG_DEFINE_CATEGORY(name)                                               \
    const QLoggingCategory &qMailLogCategory_##name()                                \
    {                                                                                \
        static const QLoggingCategory category(#name, QtDebugMsg);                   \
        return category;                                                             \
    }

// An if/else statement, as QMF's own macro is, so that an unbraced `if (x) qMailLog(...) << ...;`
// draws -Wdangling-else here exactly as it does against QMF's headers.
#define qMailLog(name)                                                                           \
    if (!qMailLogCategory_##name().isDebugEnabled())                                             \
        ;                                                                                        \
    else                                                                                         \
        QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).debug(qMailLogCategory_##name())

QMF_EXPORT QMAILLOG_DECLARE_CATEGORY(Messaging)

#endif
