#ifndef RUNTIMEDIRECTORY_H
#define RUNTIMEDIRECTORY_H

#include <QString>

namespace Activesync {

// The private directory (mode 0700) of one session bus inside the user's runtime directory,
// created on demand: the notifier sockets and the sync-information key file of that bus live
// there, out of reach of other users. Empty, after a warning, when no such directory can be had.
// The directory is short enough to leave room for socket file names.
QString busDirectory(const QString &busTag);

}

#endif
