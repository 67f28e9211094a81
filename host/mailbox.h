#ifndef MAILBOX_H
#define MAILBOX_H

#include "command.h"

#include <QList>
#include <QString>
#include <QStringList>

// The mailbox every run of the host starts with. A fresh store numbers folders and messages in
// the order given here, so a command's folders, messages and parts can be checked before a bus,
// a daemon or the plugin is started for it.
namespace Mailbox {

struct Received
{
    int folder; // a number of folderNames(), from 1
    const char *subject;
    bool attachment; // a part at section 1.2
};

const QStringList &folderNames();
const QList<Received> &received();
// The section of the attachment of a message that has one.
QString attachmentSection();

// Whether every command names folders, messages and parts the mailbox has at that point of the
// run (each send and outbox adds a message); false with *error naming the first that does not,
// and its line when it comes from a script.
bool check(const QList<Command> &commands, QString *error);

} // namespace Mailbox

#endif
