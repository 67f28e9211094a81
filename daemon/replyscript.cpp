/*
 * Looks a control text up in a fixed table, case-sensitively; an unknown text gives false and
 * leaves *kind untouched.
 */
#include "replyscript.h"

bool ReplyScript::kindFromText(const QString &text, Kind *kind)
{
    static const struct {
        const char *text;
        Kind kind;
    } kinds[] = {
        {"fresh", Fresh}, {"id", Value}, {"refuse", Refuse}, {"error", DBusError}, {"wrongType", WrongType}, {"noReply", NoReply},
    };
    for (const auto &entry : kinds) {
        if (text == QLatin1String(entry.text)) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}
