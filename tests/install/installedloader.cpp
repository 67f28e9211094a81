// Runs one action through the plugin as the stand-in message server finds it: in the messageservices
// directory of every Qt library path, as QMF's server finds its plugins. The parent test points
// QT_PLUGIN_PATH at an installed tree and takes LD_LIBRARY_PATH away; this program links QMF and Qt
// only, so whatever else the plugin needs must come through its own run path.
//
// Prints "plugins N", "client library PATH" (where the daemon's client library was loaded from),
// "account N" and "activity N"; exits 0 when the action ended Successful.
#include "storeaccount.h"

#include <messageserver.h>
#include <qmailaccountconfiguration.h>
#include <qmailserviceaction.h>

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

QString loadedPathOf(const QByteArray &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int start = line.indexOf('/');
        if (start >= 0 && line.endsWith('/' + fileName))
            return QString::fromLocal8Bit(line.mid(start));
    }
    return QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    MessageServer server;
    const int plugins = server.loadPlugins();
    out << "plugins " << plugins << Qt::endl;
    if (plugins != 1)
        return 2;

    QMailAccountConfiguration config;
    if (!addZelmailService(config))
        return 3;
    const QMailAccountId account = addEmailAccount(config);
    server.createServices();
    if (!account.isValid() || !server.service(account))
        return 3;
    out << "client library " << loadedPathOf(ZELMAIL_ACTIVESYNC_FILE) << Qt::endl;
    out << "account " << account.toULongLong() << Qt::endl;

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId(), true);
    const bool ended = waitForEnd(action, 60000);
    out << "activity " << int(action.activity()) << Qt::endl;
    return ended && action.activity() == QMailServiceAction::Successful ? 0 : 1;
}
