#include "qmaillog.h"

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)

// The current line's two categories; it has no qMailLog and no settings of its own for them.
Q_LOGGING_CATEGORY(lcMessaging, "org.qt.messageserver", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMailStore, "org.qt.mailstore", QtWarningMsg)

#else

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QVector>

namespace {

QMutex statesMutex;

// Every unit's memory of its category's setting, so that qMailLoggersRecreate() can clear them.
// Never freed: a statement may run while the process's statics are being destroyed.
QVector<QAtomicInt *> &knownStates()
{
    static auto *states = new QVector<QAtomicInt *>;
    return *states;
}

} // namespace

bool qMailLogSwitchedOn(const char *name, QAtomicInt *state)
{
    const bool on = QSettings().value(QStringLiteral("LogCategories/") + QLatin1String(name), true).toBool();
    QMutexLocker lock(&statesMutex);
    if (!knownStates().contains(state))
        knownStates().append(state);
    state->storeRelaxed(on ? 1 : 0);
    return on;
}

void qMailLoggersRecreate()
{
    QMutexLocker lock(&statesMutex);
    for (QAtomicInt *state : qAsConst(knownStates()))
        state->storeRelaxed(-1);
}

#endif
