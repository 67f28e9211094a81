/*
 * Builds the description of one scripted answer as a plain value. A static factory fixes the kind,
 * then chained setters adjust delay and completion, and kindText() gives the kind as a word.
 */
#include "scriptedreply.h"

ScriptedReply::ScriptedReply(Kind kind, int value)
    : m_kind(kind)
    , m_value(value)
{
}

ScriptedReply ScriptedReply::fresh()
{
    return ScriptedReply(Fresh);
}

ScriptedReply ScriptedReply::id(int id)
{
    return ScriptedReply(Id, id);
}

ScriptedReply ScriptedReply::refuse()
{
    return ScriptedReply(Refuse);
}

ScriptedReply ScriptedReply::dbusError(const QString &name)
{
    ScriptedReply reply(DBusError);
    reply.m_errorName = name;
    return reply;
}

ScriptedReply ScriptedReply::wrongType()
{
    return ScriptedReply(WrongType);
}

ScriptedReply ScriptedReply::noReply()
{
    return ScriptedReply(NoReply);
}

// Returns the object itself, so calls chain; on a temporary, the reference is good only until the
// full expression ends.
ScriptedReply &ScriptedReply::noCompletion()
{
    m_completes = false;
    return *this;
}

ScriptedReply &ScriptedReply::replyDelay(int ms)
{
    m_delayMs = ms;
    return *this;
}

// Leaves m_completes alone: after noCompletion().completeWith(200) the code is 200 and m_completes
// still false.
ScriptedReply &ScriptedReply::completeWith(int code)
{
    m_completionCode = code;
    return *this;
}

ScriptedReply &ScriptedReply::completedFirst()
{
    m_completesFirst = true;
    return *this;
}

QString ScriptedReply::kindText() const
{
    switch (m_kind) {
    case Fresh:
        return QStringLiteral("fresh");
    case Id:
        return QStringLiteral("id");
    case Refuse:
        return QStringLiteral("refuse");
    case DBusError:
        return QStringLiteral("error");
    case WrongType:
        return QStringLiteral("wrongType");
    case NoReply:
        return QStringLiteral("noReply");
    }
    // Reached only for a kind without a case above; gives a null string.
    return QString();
}
