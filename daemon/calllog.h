#ifndef CALLLOG_H
#define CALLLOG_H

#include <QString>
#include <QStringList>

#include <searchtypes.h>

class QDateTime;

// The stand-in daemon's record of every call it received on com.velorin.asdbus, oldest first,
// one line of text per call. Control calls are not recorded. The form is canonical, so that a
// test compares the log with the exact calls it expects:
//
//   operation(argument, argument, ...)   arguments in the interface's order, ", " between them
//   numbers      decimal                                 5, -2, 18446744073709551615
//   texts        double-quoted, \" and \\ escaped        "1.2", ""      a null text: null
//   text lists   brackets around quoted texts            ["12", "13"], []
//   booleans     true, false
//   date-times   ISO 8601 in UTC with milliseconds       2026-01-02T03:04:05.000Z
//                an invalid date-time                    invalid
//   records      Name(field, field, ...) in declaration order
//
// The lines of each operation:
//   sync(5)
//   folderSync(5)
//   syncSpecificFolders(5, ["12", "13"], 0, 5)
//   downloadMessage(5, 9)
//   downloadAttachment(5, 9, "1.2")
//   sendMail(5, 9)
//   searchMailbox(5, SearchQuery("text", 1, ["3"], invalid, 2026-01-02T03:04:05.000Z, null),
//       SearchMailboxOptions(-1, -1, null, null, false, true, 0, 2, -1, false))
//   abortRequest(-2, 1030)
//   stopSync(5, 1030)
//   isRequestAlive(3)
// (the searchMailbox line is a single line in the log; it is wrapped here only.)
class CallLog
{
public:
    static QString text(const QString &value);
    static QString textList(const QStringList &values);
    static QString boolean(bool value);
    static QString dateTime(const QDateTime &value);
    static QString query(const Activesync::SearchQuery &query);
    static QString options(const Activesync::SearchMailboxOptions &options);
    static QString call(const QString &operation, const QStringList &arguments);

    void add(const QString &line);
    QStringList lines() const;
    void clear();

private:
    QStringList m_lines;
};

#endif
