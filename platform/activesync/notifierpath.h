#ifndef NOTIFIERPATH_H
#define NOTIFIERPATH_H

#include <QString>

class QDBusConnection;

namespace Activesync {

// The local-socket path on which the daemon streams the progress of one part download. The
// listener (plugin) and the writer (daemon) both call it and get the same path. The path lies
// in a private directory (mode 0700) of the user's runtime directory, one per session bus, so
// concurrent sessions never meet; only [A-Za-z0-9._-] of the two texts reach the file name, and
// the whole path fits a Unix socket address, also when QLocalServer listens with access options.
// Returns an empty string, with a warning, when no private directory can be had.
QString attachmentDowloadNotifierPath(const QString &messageText, const QString &locationText);

// The same for the bus behind the given connection instead of the session bus.
QString attachmentDowloadNotifierPath(const QString &messageText, const QString &locationText,
                                      const QDBusConnection &connection);

}

#endif
