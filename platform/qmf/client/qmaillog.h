#ifndef QMAILLOG_H
#define QMAILLOG_H

#include "qmailglobal.h"

#include <QAtomicInt>
#include <QtDebug>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

#include <QLoggingCategory>

// QMF's current line has no qMailLog: it declares two Qt logging categories, whose debug and info
// messages are off unless a rule switches them on ("org.qt.messageserver.debug=true").
// Write qCDebug(lcMessaging) << ...; or use a category of your own.
QMF_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcMessaging)
QMF_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcMailStore)

#else

// Whether QMF's settings have the run-time category `name` on ("[LogCategories] <name>", a
// boolean, on when missing), remembered in *state (-1: not read yet) for the unit that asks.
QMF_EXPORT bool qMailLogSwitchedOn(const char *name, QAtomicInt *state);
// Has every category read QMF's settings again at its next statement, as QMF does after its
// settings have changed.
QMF_EXPORT void qMailLoggersRecreate();

// Trace logging by category, as QMF's Qt 5 generation has it: qMailLog(Messaging) << "text" << 42;
// is a QDebug stream at debug level (items separated by one blank, strings quoted). Its line is
// an ordinary, uncategorised debug message (no QLoggingCategory, so Qt treats it as "default")
// whose text starts with the category's name and " : ": "Messaging :  text 42".
//
// Whether a category exists at run time is decided by the code that includes this header: unless
// it defines QMF_ENABLE_LOGGING, Messaging is a category that is never enabled and every statement
// compiles to nothing (its items are not evaluated). With it, the category is on unless QMF's
// settings switch it off: "[LogCategories] Messaging=0" in the application's QSettings. Switched
// off, a statement evaluates nothing either, so a device that turns the trace off pays nothing
// for it; the settings are read at a category's first statement and again after
// qMailLoggersRecreate().
//
// A further category: QMAILLOG_RUNTIME_CATEGORY(Name) (on at run time, as the settings say) or
// QMAILLOG_DISABLED_CATEGORY(Name) (compiled out), once per translation unit.
//
// Each translation unit decides for itself, so the category classes have internal linkage: with
// external linkage, two units that decide differently would define one class twice, and the linker
// would keep one unit's enabled() for both.
#define QMAILLOG_RUNTIME_CATEGORY(name)                                                         \
    namespace {                                                                                  \
    struct name##_QMailLog                                                                       \
    {                                                                                            \
        static bool enabled()                                                                    \
        {                                                                                        \
            static QAtomicInt state(-1);                                                         \
            const int known = state.loadRelaxed();                                               \
            return known >= 0 ? known != 0 : qMailLogSwitchedOn(#name, &state);                  \
        }                                                                                        \
        static QDebug log() { return qMailLogStream(#name); }                                    \
    };                                                                                           \
    }

#define QMAILLOG_DISABLED_CATEGORY(name)                                                        \
    namespace {                                                                                  \
    struct name##_QMailLog                                                                       \
    {                                                                                            \
        static constexpr bool enabled() { return false; }                                        \
        static QDebug log() { return qMailLogStream(#name); }                                    \
    };                                                                                           \
    }

// An if/else statement, as QMF's own macro is, so that an unbraced `if (x) qMailLog(...) << ...;`
// draws -Wdangling-else here exactly as it does against QMF's headers.
#define qMailLog(name)                                                                          \
    if (!name##_QMailLog::enabled())                                                             \
        qt_noop();                                                                               \
    else                                                                                         \
        name##_QMailLog::log()

// A debug stream of its own, not one of QMessageLogger: the line has no category and no context,
// and already carries the category's name and ": ".
inline QDebug qMailLogStream(const char *category)
{
    QDebug stream(QtDebugMsg);
    stream << category << ": ";
    return stream;
}

#if defined(QMF_ENABLE_LOGGING)
QMAILLOG_RUNTIME_CATEGORY(Messaging)
#else
QMAILLOG_DISABLED_CATEGORY(Messaging)
#endif

#endif // QT_VERSION

#endif
