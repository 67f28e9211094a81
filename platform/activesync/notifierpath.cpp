#include "notifierpath.h"

#include "busidentity.h"
#include "runtimedirectory.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QFile>

namespace Activesync {

namespace {

// sun_path holds 107 bytes and a NUL. QLocalServer, when it listens with access options (the
// plugin's listener allows only its own user), binds in a temporary directory first and renames
// the socket into place; Qt 5.15 puts that directory beside the path, earlier releases at
// <path>XXXXXX/s. Keeping 8 bytes spare makes the path usable with either.
constexpr int MaxPathBytes = 107 - 8;

constexpr int HashLength = 16;

bool isPlain(QChar c, bool dashAllowed)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
        || u == '_' || (u == '-' && dashAllowed);
}

bool isPlain(const QString &text, bool dashAllowed)
{
    for (const QChar c : text) {
        if (!isPlain(c, dashAllowed))
            return false;
    }
    return true;
}

QString sanitized(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        if (!isPlain(c, true))
            c = QLatin1Char('_');
    }
    return result;
}

// Hashes the texts themselves (UTF-16, length-prefixed), so that texts which sanitise or
// truncate to the same name still get different paths.
QString pairHash(const QString &messageText, const QString &locationText)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray::number(messageText.size()) + ':');
    hash.addData(reinterpret_cast<const char *>(messageText.utf16()), messageText.size() * 2);
    hash.addData(reinterpret_cast<const char *>(locationText.utf16()), locationText.size() * 2);
    return QString::fromLatin1(hash.result().toHex().left(HashLength));
}

// The usual pair (a decimal message number, a location such as "1.2") keeps a readable name,
// "dl-<message>-<location>": the message text holds no '-', so the first '-' separates the two.
// Anything else, or anything too long, becomes "dh-<hash>-<readable rest>"; the two prefixes
// keep the forms from ever meeting.
QString fileName(const QString &messageText, const QString &locationText, int budget)
{
    if (isPlain(messageText, false) && isPlain(locationText, true)) {
        const QString name = QLatin1String("dl-") + messageText + QLatin1Char('-') + locationText;
        if (name.size() <= budget)
            return name;
    }
    const QString prefix = QLatin1String("dh-") + pairHash(messageText, locationText)
        + QLatin1Char('-');
    const QString readable = sanitized(messageText) + QLatin1Char('-') + sanitized(locationText);
    return prefix + readable.left(budget - prefix.size());
}

QString notifierPath(const QString &messageText, const QString &locationText,
                     const QString &busTag)
{
    const QString directory = busDirectory(busTag);
    if (directory.isEmpty())
        return QString();
    const int budget = MaxPathBytes - QFile::encodeName(directory).size() - 1;
    return directory + QLatin1Char('/') + fileName(messageText, locationText, budget);
}

}

QString attachmentDowloadNotifierPath(const QString &messageText, const QString &locationText)
{
    return notifierPath(messageText, locationText, sessionBusIdentity());
}

QString attachmentDowloadNotifierPath(const QString &messageText, const QString &locationText,
                                      const QDBusConnection &connection)
{
    return notifierPath(messageText, locationText, busIdentity(connection));
}

}
