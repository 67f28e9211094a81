#ifndef REPLYSCRIPT_H
#define REPLYSCRIPT_H

#include <QString>

// How the stand-in daemon answers one call of an operation. Tests queue these per operation
// through the control object; a call that finds its operation's queue empty is answered with
// the defaults (a fresh identifier, completed automatically with 200 when auto-completion is on).
struct ReplyScript
{
    enum Kind {
        Fresh,     // the next identifier of the daemon's own sequence
        Value,     // the given value: the request's identifier, or the answer of a
                   // non-request operation (abortRequest, stopSync, isRequestAlive)
        Refuse,    // -1, and nothing happens
        DBusError, // a D-Bus error reply named errorName, and nothing happens
        WrongType, // a string where an int is declared, and nothing happens
        NoReply    // no answer ever, and nothing happens: a daemon that hangs
    };

    Kind kind = Fresh;
    int value = 0;
    QString errorName;
    bool autoComplete = true; // false: the request runs until the control completes it
    int completionCode = 200;
    int replyDelayMs = 0; // the call is handled and answered only after this delay
    // The completion goes out before the answer: a request that is accepted completes with
    // completionCode as it is accepted, before its identifier is sent (however late that is);
    // for isRequestAlive, the request asked about completes first and the answer follows.
    bool completeFirst = false;

    // The kind named by its control text ("fresh", "id", "refuse", "error", "wrongType", "noReply").
    static bool kindFromText(const QString &text, Kind *kind);
};

#endif
