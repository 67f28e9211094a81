/*
 * Holds the starting mailbox as fixed tables and walks a command list against them without running
 * anything. The walk carries a message count that starts at the size of the received table and
 * grows with each outbox or send, so a later command may name a message that an earlier one adds.
 * Numbers in the commands count from 1 and are compared with that count or with the tables, and
 * the first mismatch ends the walk with an error text. The lists shown in those texts are built
 * from the same tables, so the hints and the checks agree.
 */
#include "mailbox.h"

namespace {

QString folderList()
{
    QStringList words;
    for (int i = 0; i < Mailbox::folderNames().size(); ++i)
        words.append(QStringLiteral("%1 %2").arg(i + 1).arg(Mailbox::folderNames().at(i)));
    return words.join(QStringLiteral(", "));
}

QString partList()
{
    QStringList parts;
    for (int i = 0; i < Mailbox::received().size(); ++i) {
        if (Mailbox::received().at(i).attachment)
            parts.append(QStringLiteral("%1-%2").arg(i + 1).arg(Mailbox::attachmentSection()));
    }
    return parts.join(QStringLiteral(", "));
}

// Text that parses as a number is judged only as a number: with five folders "5" passes and "6"
// does not. Other text is matched as a name regardless of case, so "inbox" passes.
bool isFolder(const QString &text)
{
    bool isNumber = false;
    const int number = text.toInt(&isNumber, 10);
    if (isNumber)
        return number >= 1 && number <= Mailbox::folderNames().size();
    return Mailbox::folderNames().contains(text, Qt::CaseInsensitive);
}

// The message's number, or 0 when the mailbox has no such message at this point.
int messageNumber(const QString &text, int messages)
{
    bool isNumber = false;
    const int number = text.toInt(&isNumber, 10);
    // Zero can stand for failure because numbering starts at 1.
    return isNumber && number >= 1 && number <= messages ? number : 0;
}

bool checkPart(const QString &location, int messages, QString *error)
{
    const int dash = location.indexOf(QLatin1Char('-'));
    // For "1-1.2" the dash is at index 1, giving message 1 and section "1.2". A missing dash (-1)
    // or a leading one (0) skips the lookup and is reported below as a malformed location.
    const int number = dash > 0 ? messageNumber(location.left(dash), messages) : 0;
    if (dash <= 0 || location.mid(dash + 1).isEmpty()) {
        *error = QStringLiteral("\"%1\" is not a part location such as 1-1.2").arg(location);
        return false;
    }
    if (number == 0) {
        *error = QStringLiteral("the account has no message %1 (messages 1 to %2)").arg(location.left(dash)).arg(messages);
        return false;
    }
    const QList<Mailbox::Received> &received = Mailbox::received();
    // Messages added during the run lie beyond the table: after one send, "5-1.2" passes the count
    // test but has no attachment here. The size test also keeps at() in range.
    const bool hasAttachment = number <= received.size() && received.at(number - 1).attachment;
    if (!hasAttachment || location.mid(dash + 1) != Mailbox::attachmentSection()) {
        *error = QStringLiteral("message %1 has no section %2 (the account's parts: %3)")
                     .arg(number)
                     .arg(location.mid(dash + 1))
                     .arg(partList());
        return false;
    }
    return true;
}

bool checkAction(const Command &command, int *messages, QString *error)
{
    const QString &name = command.name;
    if (name == QLatin1String("send")) {
        ++*messages;
        return true;
    }
    // Relies on the command carrying at least one argument, since first() needs a list that is not
    // empty.
    if (name == QLatin1String("part"))
        return checkPart(command.arguments.first(), *messages, error);
    if (name == QLatin1String("list")) {
        for (const QString &folder : command.arguments) {
            if (!isFolder(folder)) {
                *error = QStringLiteral("the account has no folder %1 (folders %2)").arg(folder, folderList());
                return false;
            }
        }
        return true;
    }
    if (name == QLatin1String("fetch") || name == QLatin1String("flag") || name == QLatin1String("delete")) {
        // The first argument of flag is not a message number, so it is left out of the check.
        const QStringList texts = name == QLatin1String("flag") ? command.arguments.mid(1) : QStringList(command.arguments);
        for (const QString &text : texts) {
            if (messageNumber(text, *messages) == 0) {
                *error = QStringLiteral("the account has no message %1 (messages 1 to %2)").arg(text).arg(*messages);
                return false;
            }
        }
    }
    return true;
}

} // namespace

namespace Mailbox {

const QStringList &folderNames()
{
    static const QStringList names{QStringLiteral("Inbox"), QStringLiteral("Outbox"), QStringLiteral("Sent"),
                                   QStringLiteral("Trash"), QStringLiteral("Projects")};
    return names;
}

const QList<Received> &received()
{
    static const QList<Received> messages{{1, "Quarterly figures", true},
                                          {1, "Team lunch on Friday", false},
                                          {5, "Project plan", false},
                                          {1, "Old newsletter", false}};
    return messages;
}

QString attachmentSection()
{
    return QStringLiteral("1.2");
}

bool check(const QList<Command> &commands, QString *error)
{
    int messages = received().size();
    for (const Command &command : commands) {
        // Outbox commands are counted here because checkAction() sees only those of kind Action,
        // where it counts each send itself.
        if (command.kind == Command::Outbox)
            ++messages;
        QString why;
        if (command.kind == Command::Action && !checkAction(command, &messages, &why)) {
            *error = command.line > 0 ? QStringLiteral("line %1: %2").arg(command.line).arg(why) : why;
            return false;
        }
    }
    return true;
}

} // namespace Mailbox
