/*
 * Turns the signals of one service action into console text. The three slots share the title,
 * which marks the output as this action's, and leave stamping and bar drawing to the console.
 */
#include "actionreporter.h"

#include "console.h"
#include "plainwords.h"

// The reporter is deleted with the action, its parent. The console is held by reference and has to
// outlive both.
ActionReporter::ActionReporter(QMailServiceAction *action, const QString &title, Console &console)
    : QObject(action)
    , title(title)
    , console(console)
{
    // Typed connections: a run of thousands of actions makes one reporter each, and a connection
    // by name looks its signature up every time.
    connect(action, &QMailServiceAction::activityChanged, this, &ActionReporter::onActivityChanged);
    connect(action, &QMailServiceAction::statusChanged, this, &ActionReporter::onStatusChanged);
    connect(action, &QMailServiceAction::progressChanged, this, &ActionReporter::onProgressChanged);
}

void ActionReporter::onActivityChanged(QMailServiceAction::Activity activity)
{
    console.line(title + QStringLiteral(": ") + PlainWords::activity(activity));
}

void ActionReporter::onStatusChanged(const QMailServiceAction::Status &status)
{
    // ErrNoError still carries plain status texts; an empty one prints nothing, whereas an error
    // is printed even without a text.
    if (status.errorCode == QMailServiceAction::Status::ErrNoError) {
        if (!status.text.isEmpty())
            console.line(QStringLiteral("%1: status \"%2\"").arg(title, status.text));
        return;
    }
    QString text = QStringLiteral("%1: error %2 (%3)").arg(title).arg(int(status.errorCode)).arg(PlainWords::errorCode(status.errorCode));
    if (!status.text.isEmpty())
        text += QStringLiteral(" \"%1\"").arg(status.text);
    console.line(text);
}

void ActionReporter::onProgressChanged(uint value, uint total)
{
    console.progress(title, value, total);
}
