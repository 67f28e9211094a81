/*
 * Turns QMF's activities and error codes into short plain words, and reads such words back into
 * the codes. Both directions of the error codes search one table, so a phrase from it leads back
 * to the code it was printed for. Reading back reports failure through the return value and then
 * leaves the output argument untouched.
 */
#include "plainwords.h"

#include <QList>
#include <QPair>

namespace {

typedef QMailServiceAction::Status Status;

const QList<QPair<int, const char *>> &codeWords()
{
    // Phrases must stay unique, lower case and without hyphens, or errorCodeFromText() could not
    // find the right entry. Built once, on first use.
    static const QList<QPair<int, const char *>> words = {
        {Status::ErrNoError, "no error"},
        {Status::ErrNotImplemented, "not supported"},
        {Status::ErrFrameworkFault, "framework fault"},
        {Status::ErrSystemError, "system error"},
        {Status::ErrInternalServer, "server error"},
        {Status::ErrUnknownResponse, "unknown response"},
        {Status::ErrLoginFailed, "login failed"},
        {Status::ErrCancel, "cancelled"},
        {Status::ErrFileSystemFull, "disk full"},
        {Status::ErrNonexistentMessage, "no such message"},
        {Status::ErrEnqueueFailed, "could not be queued"},
        {Status::ErrNoConnection, "no connection"},
        {Status::ErrConnectionInUse, "connection in use"},
        {Status::ErrConnectionNotReady, "connection not ready"},
        {Status::ErrConfiguration, "configuration error"},
        {Status::ErrInvalidAddress, "invalid address"},
        {Status::ErrInvalidData, "invalid data"},
        {Status::ErrTimeout, "timed out"},
        {Status::ErrInternalStateReset, "state reset"},
    };
    return words;
}

} // namespace

namespace PlainWords {

QString activity(QMailServiceAction::Activity activity)
{
    switch (activity) {
    case QMailServiceAction::Pending:
        return QStringLiteral("waiting for its turn");
    case QMailServiceAction::InProgress:
        return QStringLiteral("running");
    case QMailServiceAction::Successful:
        return QStringLiteral("done");
    case QMailServiceAction::Failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the four cases, which is shown by its number.
    return QStringLiteral("activity %1").arg(int(activity));
}

QString outcome(QMailServiceAction::Activity activity)
{
    switch (activity) {
    case QMailServiceAction::Successful:
        return QStringLiteral("successful");
    case QMailServiceAction::Failed:
        return QStringLiteral("failed");
    case QMailServiceAction::Pending:
    case QMailServiceAction::InProgress:
        break;
    }
    // An action that has not ended has no outcome, so its activity is described instead. The
    // qualified name is needed because the parameter hides the function.
    return PlainWords::activity(activity);
}

bool outcomeFromText(const QString &text, QMailServiceAction::Activity *activity)
{
    const QString word = text.toLower();
    if (word == QLatin1String("successful")) {
        *activity = QMailServiceAction::Successful;
        return true;
    }
    if (word == QLatin1String("failed")) {
        *activity = QMailServiceAction::Failed;
        return true;
    }
    return false;
}

QString errorCode(int code)
{
    for (const auto &entry : codeWords()) {
        if (entry.first == code)
            return QLatin1String(entry.second);
    }
    // This fallback is not in the table, so errorCodeFromText() does not accept it.
    return QStringLiteral("unknown code");
}

bool errorCodeFromText(const QString &text, int *code)
{
    bool isNumber = false;
    const int number = text.toInt(&isNumber, 10);
    // Numbers are taken without a look at the table, so a code that has no phrase can still be
    // given.
    if (isNumber) {
        *code = number;
        return true;
    }
    QString words = text.toLower();
    // Lets a phrase be written as one word: "Login-Failed" becomes "login failed" and matches.
    words.replace(QLatin1Char('-'), QLatin1Char(' '));
    for (const auto &entry : codeWords()) {
        if (words == QLatin1String(entry.second)) {
            *code = entry.first;
            return true;
        }
    }
    return false;
}

} // namespace PlainWords
