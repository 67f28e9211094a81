#ifndef ACTIONREPORTER_H
#define ACTIONREPORTER_H

#include <qmailserviceaction.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTextStream>

// Prints what happens to one client action as it happens: its activity, every status (code and
// text) and its progress as a bar, each line stamped with the seconds since the session began.
class ActionReporter : public QObject
{
    Q_OBJECT

public:
    ActionReporter(QMailServiceAction *action, const QString &title, const QElapsedTimer &clock, QTextStream &out);

private slots:
    void onActivityChanged(QMailServiceAction::Activity activity);
    void onStatusChanged(const QMailServiceAction::Status &status);
    void onProgressChanged(uint value, uint total);

private:
    void print(const QString &text);

    QString title;
    const QElapsedTimer &clock;
    QTextStream &out;
};

#endif
