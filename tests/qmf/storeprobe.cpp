// qmfstoreprobe <what>...: a client of the stand-in store in a process of its own, as every run
// of a QMF client is. Each word adds to the store and prints what it got, one line each:
// "account" (an account: "account <id>"), "folder" (a folder of the last account, or of none:
// "folder <id>"), "messages <n>" (n messages, one add each: "message <id>" per message),
// "storage" (what the store last had to say of a write: "storage <text>").

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailstore.h>
#include <qmailstore_p.h>

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QMailStore *store = QMailStore::instance();
    QMailAccountId account;
    QStringList words = app.arguments().mid(1);
    while (!words.isEmpty()) {
        const QString word = words.takeFirst();
        if (word == QLatin1String("account")) {
            QMailAccount added;
            QMailAccountConfiguration config;
            if (!store->addAccount(&added, &config))
                return 1;
            account = added.id();
            std::printf("account %llu\n", account.toULongLong());
        } else if (word == QLatin1String("folder")) {
            QMailFolder folder(QStringLiteral("probe"), QMailFolderId(), account);
            if (!store->addFolder(&folder))
                return 1;
            std::printf("folder %llu\n", folder.id().toULongLong());
        } else if (word == QLatin1String("messages") && !words.isEmpty()) {
            const int count = words.takeFirst().toInt();
            for (int i = 0; i < count; ++i) {
                QMailMessage message;
                message.setParentAccountId(account);
                if (!store->addMessage(&message))
                    return 1;
                std::printf("message %llu\n", message.id().toULongLong());
            }
        } else if (word == QLatin1String("storage")) {
            std::printf("storage %s\n", qPrintable(qmfStorageErrorMessage()));
        } else {
            std::fprintf(stderr, "qmfstoreprobe: what is \"%s\"?\n", qPrintable(word));
            return 2;
        }
    }
    return 0;
}
