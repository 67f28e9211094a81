#ifndef ACTIONREPORTER_H
#define ACTIONREPORTER_H

#include <qmailserviceaction.h>

#include <QObject>

class Console;

// Prints what happens to one client action as it happens: its activity in plain words, every
// status text, every error with its code, and its progress. A child of the action.
class ActionReporter : public QObject
{
    Q_OBJECT

public:
    ActionReporter(QMailServiceAction *action, const QString &title, Console &console);

private slots:
    void onActivityChanged(QMailServiceAction::Activity activity);
    void onStatusChanged(const QMailServiceAction::Status &status);
    void onProgressChanged(uint value, uint total);

private:
    QString title;
    Console &console;
};

#endif
