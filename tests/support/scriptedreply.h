#ifndef SCRIPTEDREPLY_H
#define SCRIPTEDREPLY_H

#include <QMetaType>
#include <QString>

// One scripted answer of the stand-in daemon for the next call of an operation, queued with
// DaemonFixture::scriptReply(). Built from a factory and refined in place:
//
//   daemon.scriptReply("sendMail", ScriptedReply::id(7).noCompletion());
//   daemon.scriptReply("sync", ScriptedReply::fresh().replyDelay(300).completeWith(401));
//   daemon.scriptReply("isRequestAlive", ScriptedReply::dbusError());
//
// Only fresh() and id() let the call take effect; refuse(), dbusError() and wrongType() answer
// without doing anything, and noReply() neither answers nor does anything.
class ScriptedReply
{
public:
    enum Kind { Fresh, Id, Refuse, DBusError, WrongType, NoReply };

    ScriptedReply() = default; // as fresh()

    // The daemon's next identifier (as unscripted calls get).
    static ScriptedReply fresh();
    // Answer this value: the request's identifier, or the answer of abortRequest, stopSync or
    // isRequestAlive. Auto-completion as set.
    static ScriptedReply id(int id);
    // Answer -1.
    static ScriptedReply refuse();
    static ScriptedReply dbusError(const QString &name = QStringLiteral("org.freedesktop.DBus.Error.Failed"));
    // Answer a string instead of an int.
    static ScriptedReply wrongType();
    // Never answer: the caller waits until its call times out.
    static ScriptedReply noReply();

    // Never complete automatically; DaemonFixture::completeRequest() ends the request.
    ScriptedReply &noCompletion();
    // Handle and answer the call only after ms milliseconds; the daemon serves other calls
    // meanwhile.
    ScriptedReply &replyDelay(int ms);
    // The code of the automatic completion (default 200).
    ScriptedReply &completeWith(int code);
    // The daemon sends the completion (with completeWith's code) before its answer: an accepted
    // request completes before its caller can have read the identifier, also when the answer
    // is delayed; for isRequestAlive, the request asked about completes and then the daemon
    // answers (0, as it no longer runs).
    ScriptedReply &completedFirst();

    Kind kind() const { return m_kind; }
    // The kind as the daemon's control interface names it.
    QString kindText() const;
    int value() const { return m_value; }
    QString errorName() const { return m_errorName; }
    bool completes() const { return m_completes; }
    int completionCode() const { return m_completionCode; }
    int delayMs() const { return m_delayMs; }
    bool completesFirst() const { return m_completesFirst; }

private:
    explicit ScriptedReply(Kind kind, int value = 0);

    Kind m_kind = Fresh;
    int m_value = 0;
    QString m_errorName;
    bool m_completes = true;
    int m_completionCode = 200;
    int m_delayMs = 0;
    bool m_completesFirst = false;
};

Q_DECLARE_METATYPE(ScriptedReply)

#endif
