#ifndef PLAINWORDS_H
#define PLAINWORDS_H

#include <qmailserviceaction.h>

#include <QString>

// What QMF's numbers mean, in words for someone who has never seen QMF.
namespace PlainWords {

// "waiting for its turn", "running", "done", "failed".
QString activity(QMailServiceAction::Activity activity);
// The two ends an action can come to, as the summary and the scripts' expect lines name them:
// "successful" and "failed"; the other activities by their activity() words.
QString outcome(QMailServiceAction::Activity activity);
// Reads "successful" or "failed" (any case); false for anything else.
bool outcomeFromText(const QString &text, QMailServiceAction::Activity *activity);
// "cancelled" for ErrCancel, "login failed" for ErrLoginFailed, ...; "no error" for ErrNoError.
QString errorCode(int code);
// Reads a number ("1030") or a code's words with blanks written as dashes ("cancelled",
// "login-failed"); false for anything else.
bool errorCodeFromText(const QString &text, int *code);

} // namespace PlainWords

#endif
