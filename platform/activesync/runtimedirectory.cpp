#include "runtimedirectory.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Activesync {

namespace {

// Socket paths get at most 99 bytes (see notifierpath.cpp); a base directory longer than this
// would leave them too little room next to "/asdbus-<16-digit tag>/".
constexpr int MaxBaseBytes = 50;

void warnDirectory(const QByteArray &path, const char *problem)
{
    qWarning("Activesync: cannot use private directory %s: %s", path.constData(), problem);
}

// A directory of our own that nobody else may enter: created with mode 0700 when missing, its
// mode tightened when we own it, refused when it is a symbolic link or belongs to someone else.
bool ensurePrivateDirectory(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
        warnDirectory(encoded, std::strerror(errno));
        return false;
    }
    struct stat info;
    if (::lstat(encoded.constData(), &info) != 0) {
        warnDirectory(encoded, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        warnDirectory(encoded, "not a directory");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        warnDirectory(encoded, "owned by another user");
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0) {
        warnDirectory(encoded, std::strerror(errno));
        return false;
    }
    return true;
}

// The user's runtime directory as QStandardPaths names it (which checks owner and mode), unless
// it is too long or not private after all; then a directory of our own in the temporary
// directory.
QString chooseRuntimeDirectory()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        const QString clean = QDir::cleanPath(runtime);
        const QByteArray encoded = QFile::encodeName(clean);
        struct stat info;
        if (encoded.size() <= MaxBaseBytes && ::stat(encoded.constData(), &info) == 0
            && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0)
            return clean;
    }
    const QString fallback = QDir::cleanPath(QDir::tempPath())
        + QStringLiteral("/asdbus-runtime-%1").arg(::geteuid());
    if (QFile::encodeName(fallback).size() > MaxBaseBytes) {
        qWarning("Activesync: no runtime directory short enough for socket paths");
        return QString();
    }
    if (ensurePrivateDirectory(fallback))
        return fallback;
    return QString();
}

QString runtimeDirectory()
{
    // Once per process: QStandardPaths warns each time it falls back, and the answer does not
    // change while the process runs.
    static const QString directory = chooseRuntimeDirectory();
    return directory;
}

}

QString busDirectory(const QString &busTag)
{
    const QString base = runtimeDirectory();
    if (base.isEmpty())
        return QString();
    // Checked on every call, not cached: the directory may have been removed or tampered with.
    const QString directory = base + QLatin1String("/asdbus-") + busTag;
    return ensurePrivateDirectory(directory) ? directory : QString();
}

}
