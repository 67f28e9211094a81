#ifndef BUSIDENTITY_H
#define BUSIDENTITY_H

#include <QString>

class QDBusConnection;

namespace Activesync {

// A short, file-name-safe tag (16 hex digits) of the bus behind a connection, derived from the
// bus's own identifier (org.freedesktop.DBus.GetId): what keeps the notifier paths and the
// sync-information segment of one session apart from those of any other.
QString busIdentity(const QDBusConnection &connection);

// The tag of the session bus, asked for once per process.
QString sessionBusIdentity();

}

#endif
