#include "actionreporter.h"

namespace {

QString activityName(QMailServiceAction::Activity activity)
{
    switch (activity) {
    case QMailServiceAction::Pending:
        return QStringLiteral("pending");
    case QMailServiceAction::InProgress:
        return QStringLiteral("in progress");
    case QMailServiceAction::Successful:
        return QStringLiteral("successful");
    case QMailServiceAction::Failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("activity %1").arg(int(activity));
}

QString progressBar(uint value, uint total)
{
    constexpr int width = 20;
    const int filled = total == 0 ? 0 : int(qMin<quint64>(width, quint64(value) * width / total));
    return QStringLiteral("[%1%2] %3/%4")
        .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char(' ')))
        .arg(value)
        .arg(total);
}

} // namespace

ActionReporter::ActionReporter(QMailServiceAction *action, const QString &title, const QElapsedTimer &clock,
                               QTextStream &out)
    : QObject(action)
    , title(title)
    , clock(clock)
    , out(out)
{
    connect(action, SIGNAL(activityChanged(QMailServiceAction::Activity)),
            this, SLOT(onActivityChanged(QMailServiceAction::Activity)));
    connect(action, SIGNAL(statusChanged(QMailServiceAction::Status)),
            this, SLOT(onStatusChanged(QMailServiceAction::Status)));
    connect(action, SIGNAL(progressChanged(uint,uint)), this, SLOT(onProgressChanged(uint,uint)));
}

void ActionReporter::onActivityChanged(QMailServiceAction::Activity activity)
{
    print(activityName(activity));
}

void ActionReporter::onStatusChanged(const QMailServiceAction::Status &status)
{
    if (status.errorCode == QMailServiceAction::Status::ErrNoError)
        print(QStringLiteral("status \"%1\"").arg(status.text));
    else
        print(QStringLiteral("error %1 \"%2\"").arg(int(status.errorCode)).arg(status.text));
}

void ActionReporter::onProgressChanged(uint value, uint total)
{
    print(progressBar(value, total));
}

void ActionReporter::print(const QString &text)
{
    out << QStringLiteral("[%1] ").arg(clock.elapsed() / 1000.0, 7, 'f', 3) << title << ": " << text << Qt::endl;
}
