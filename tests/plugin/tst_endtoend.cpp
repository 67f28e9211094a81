#include "accountaction.h"
#include "daemonfixture.h"
#include "storeaccount.h"

#include <messageserver.h>
#include <qmailmessageservice.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailserviceaction.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// A QMF client's actions travel through the message server, which has loaded the plugin
// module like any other, to the stand-in daemon and back.
class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void fullSynchronisation_data();
    void fullSynchronisation();
    void repeatedSynchronisationIsAnsweredLocally();
    void synchronizeRunsItsThreeSteps();
    void onlyOnlineStorageReachesThePlugin_data();
    void onlyOnlineStorageReachesThePlugin();
    void daemonFailureFailsTheAction();
    void refusedCallFailsTheAction();
    void cancellingAbortsAtTheDaemon();
    void deletingTheServiceWhileWaiting();
    void daemonStartedSynchronisationLeavesTheAccountFree();
    void onlyMetadataIsRead_data();
    void onlyMetadataIsRead();

private:
    bool waitForEnd(QMailServiceAction &action);
    // Starts a full synchronisation and waits until it reached the daemon and the plugin has
    // heard the daemon's announcement of it: the daemon's log holds `calls` calls by then.
    bool startSync(QMailRetrievalAction &action, int calls);
    QString syncCall() const;

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QMailAccountId account;
};

void tst_EndToEnd::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_EndToEnd::init()
{
    QVERIFY(daemon.reset());
    // Each test decides when the daemon reports, so nothing races with the plugin's own checks.
    QVERIFY(daemon.setAutoCompletion(false));
    QMailStore::instance()->clearContent();

    QMailAccountConfiguration config;
    QVERIFY(addZelmailService(config));
    account = addEmailAccount(config, QStringLiteral("exchange"));
    QVERIFY(account.isValid());

    server.reset(new MessageServer);
    QVERIFY(server->loadPlugins() >= 1);
    QVERIFY(server->pluginKeys().contains(QStringLiteral("zelmail")));
    server->createServices();
    QVERIFY(server->service(account));
}

void tst_EndToEnd::cleanup()
{
    server.reset();
    daemon.dumpOutputIfFailed();
}

void tst_EndToEnd::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

bool tst_EndToEnd::startSync(QMailRetrievalAction &action, int calls)
{
    startAccountAction(action, account);
    // Once the daemon has answered a round trip, its announcement of the synchronisation, sent
    // before, has reached the plugin too.
    return daemon.waitForCalls(calls) && daemon.roundTrip();
}

QString tst_EndToEnd::syncCall() const
{
    return QStringLiteral("sync(%1)").arg(account.toULongLong());
}

bool tst_EndToEnd::waitForEnd(QMailServiceAction &action)
{
    return ::waitForEnd(action, 10000);
}

void tst_EndToEnd::fullSynchronisation_data()
{
    QTest::addColumn<QString>("slot");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("retrieveAll") << QStringLiteral("retrieveAll");
#endif
    QTest::newRow("exportUpdates") << QStringLiteral("exportUpdates");
    QTest::newRow("message list of no folder") << QStringLiteral("retrieveMessageList");
}

void tst_EndToEnd::fullSynchronisation()
{
    QFETCH(QString, slot);

    QMailRetrievalAction action;
    QSignalSpy activity(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    if (slot == QLatin1String("retrieveMessageList"))
        startAccountAction(action, account);
    else
        QVERIFY(QMetaObject::invokeMethod(&action, slot.toLatin1().constData(), Q_ARG(QMailAccountId, account)));
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.roundTrip());
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(action));

    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    QVERIFY(activity.count() >= 2);
    QCOMPARE(activity.first().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Pending);
    QCOMPARE(activity.last().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Successful);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_EndToEnd::repeatedSynchronisationIsAnsweredLocally()
{
    QMailRetrievalAction first;
    QVERIFY(startSync(first, 1));
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(first));
    QCOMPARE(first.activity(), QMailServiceAction::Successful);

    QMailRetrievalAction second;
    second.exportUpdates(account);
    QVERIFY(waitForEnd(second));
    QCOMPARE(second.activity(), QMailServiceAction::Successful);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_EndToEnd::synchronizeRunsItsThreeSteps()
{
    // QMF's synchronize: exportUpdates (a full synchronisation here), the folder list, then the
    // message list of no particular folder, which the plugin answers as a full synchronisation
    // again; that one falls into the duplicate window of the first.
    QMailRetrievalAction action;
    QSignalSpy activity(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    action.synchronize(account, 20);
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(daemon.waitForCalls(2));
    QVERIFY(daemon.completeRequest(2, 200));
    QVERIFY(waitForEnd(action));

    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    int pending = 0;
    for (const QList<QVariant> &arguments : qAsConst(activity))
        pending += arguments.at(0).value<QMailServiceAction::Activity>() == QMailServiceAction::Pending ? 1 : 0;
    QCOMPARE(pending, 3);
    ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), QStringLiteral("folderSync(%1)").arg(account.toULongLong())}));
}

void tst_EndToEnd::onlyOnlineStorageReachesThePlugin_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("online");

    QTest::newRow("flagMessages") << "flag" << false;
    QTest::newRow("onlineFlagMessagesAndMoveToStandardFolder") << "flag" << true;
    QTest::newRow("deleteMessages") << "delete" << false;
    QTest::newRow("onlineDeleteMessages") << "delete" << true;
}

void tst_EndToEnd::onlyOnlineStorageReachesThePlugin()
{
    QFETCH(QString, request);
    QFETCH(bool, online);

    // With push enabled the plugin takes read flags and deletions to the daemon, as a
    // synchronisation of the folder concerned.
    QMailStore *store = QMailStore::instance();
    QMailAccount pushed(account);
    pushed.setCustomField(QStringLiteral("pushEnabled"), QStringLiteral("1"));
    QMailFolder folder(QStringLiteral("Trash"), QMailFolderId(), account);
    QVERIFY(store->addFolder(&folder));
    pushed.setStandardFolder(QMailFolder::TrashFolder, folder.id());
    QVERIFY(store->updateAccount(&pushed));
    QMailMessageMetaData message;
    message.setParentAccountId(account);
    message.setParentFolderId(folder.id());
    QVERIFY(store->addMessage(&message));
    const QMailMessageIdList ids{message.id()};

    QMailStorageAction action;
    const bool flag = request == QLatin1String("flag");
    if (flag && online)
        action.onlineFlagMessagesAndMoveToStandardFolder(ids, QMailMessage::Read, 0);
    else if (flag)
        action.flagMessages(ids, QMailMessage::Read, 0);
    else if (online)
        action.onlineDeleteMessages(ids);
    else
        action.deleteMessages(ids);

    // The plain calls are the message server's alone: neither the plugin nor the daemon hears
    // of them.
    const QString folderSync = QStringLiteral("syncSpecificFolders(%1, [\"%2\"], 0, 5)")
                                   .arg(account.toULongLong())
                                   .arg(folder.id().toULongLong());
    if (online) {
        QVERIFY(daemon.waitForCalls(1));
        QVERIFY(daemon.completeRequest(1, 200));
    }
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    if (flag)
        QVERIFY(store->messageMetaData(message.id()).status() & QMailMessage::Read);
    else
        QCOMPARE(store->countMessages(QMailMessageKey::id(message.id())), 0);
    ZEL_COMPARE_CALLS(daemon, online ? QStringList{folderSync} : QStringList());
}

void tst_EndToEnd::daemonFailureFailsTheAction()
{
    QMailRetrievalAction action;
    QVERIFY(startSync(action, 1));
    QVERIFY(daemon.completeRequest(1, 401));
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrLoginFailed);
    QCOMPARE(action.status().accountId, account);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_EndToEnd::refusedCallFailsTheAction()
{
    QVERIFY(daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::refuse()));
    QMailRetrievalAction action;
    startAccountAction(action, account);
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrConfiguration);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_EndToEnd::cancellingAbortsAtTheDaemon()
{
    QVERIFY(daemon.scriptReply(QStringLiteral("sync"), ScriptedReply::id(5)));
    QMailRetrievalAction action;
    QVERIFY(startSync(action, 1));
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);

    action.cancelOperation();
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrCancel);

    // The service is free again, and a cancelled synchronisation opened no duplicate window:
    // the next one reaches the daemon.
    QMailRetrievalAction next;
    QVERIFY(startSync(next, 3));
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(next));
    QCOMPARE(next.activity(), QMailServiceAction::Successful);
    ZEL_COMPARE_CALLS(daemon, (QStringList{syncCall(), QStringLiteral("abortRequest(5, 1030)"), syncCall()}));
}

void tst_EndToEnd::deletingTheServiceWhileWaiting()
{
    QMailRetrievalAction action;
    QVERIFY(startSync(action, 1));
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);

    // The message server fails the action of a service it removes by itself, so the action's
    // end says nothing about the plugin: what the service reported on its way out does.
    QPointer<QMailMessageService> service = server->service(account);
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QVERIFY(server->removeService(account));
    QTRY_VERIFY(service.isNull());
    QCOMPARE(reportedErrors(status), QList<int>{int(QMailServiceAction::Status::ErrCancel)});

    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrCancel);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_EndToEnd::daemonStartedSynchronisationLeavesTheAccountFree()
{
    QMailMessageService *service = server->service(account);
    QSignalSpy progress(service, SIGNAL(progressChanged(uint,uint)));
    QSignalSpy completed(service, SIGNAL(actionCompleted(bool)));
    QList<QMailServiceAction *> arrived;
    QVERIFY(connect(server.get(), &MessageServer::actionArrived, this,
                    [&arrived](QMailServiceAction *action) { arrived.append(action); }));

    // Inside QMF's message server an action of the plugin's own would take the server process's
    // one place for the length of the synchronisation: the plugin opens none and does not wait.
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QCoreApplication::processEvents();
    QVERIFY(arrived.isEmpty());
    QVERIFY(progress.isEmpty());

    // The account takes the client's action at once, while the daemon still synchronises.
    QMailRetrievalAction action;
    QVERIFY(startSync(action, 1));
    QCOMPARE(arrived, QList<QMailServiceAction *>{&action});
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    QCOMPARE(completed.count(), 1);

    // Its end changes nothing.
    QVERIFY(daemon.emitSyncCompleted(account.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QCoreApplication::processEvents();
    QCOMPARE(completed.count(), 1);
    ZEL_COMPARE_CALLS(daemon, QStringList{syncCall()});
}

void tst_EndToEnd::onlyMetadataIsRead_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("sends"); // the outgoing message is sent, and so leaves the store
    QTest::newRow("read flag, push on, messages in two folders") << "flag" << false;
    QTest::newRow("deletion, push on") << "delete" << false;
    QTest::newRow("send, Sent folder a favourite") << "send" << true;
    QTest::newRow("daemon's synchronisation sends the outbox") << "daemon sync" << true;
}

void tst_EndToEnd::onlyMetadataIsRead()
{
    QFETCH(QString, path);
    QFETCH(bool, sends);
    // What the plugin needs of a message is its folder, status or account; QMF's store pays for a
    // whole message with a read of its body, so none may be loaded on these paths.
    QMailStore *store = QMailStore::instance();
    const qulonglong number = account.toULongLong();
    QMailAccount pushed(account);
    pushed.setCustomField(QStringLiteral("pushEnabled"), QStringLiteral("1"));
    QVERIFY(store->updateAccount(&pushed));
    const QMailFolderId inbox = addAccountFolder(QStringLiteral("Inbox"), account);
    const QMailFolderId archive = addAccountFolder(QStringLiteral("Archive"), account);
    const QMailFolderId sent = addAccountFolder(QStringLiteral("Sent Items"), account);
    QVERIFY(inbox.isValid() && archive.isValid() && sent.isValid());
    QVERIFY(setStandardFolder(account, QMailFolder::TrashFolder, archive));
    QVERIFY(setStandardFolder(account, QMailFolder::SentFolder, sent));
    QMailFolder sentFolder(sent);
    sentFolder.setStatus(QMailFolder::Favourite, true);
    QVERIFY(store->updateFolder(&sentFolder));
    auto add = [&](const QMailFolderId &folder, quint64 status) {
        QMailMessageMetaData message;
        message.setMessageType(QMailMessage::Email);
        message.setParentAccountId(account);
        message.setParentFolderId(folder);
        message.setStatus(status);
        return store->addMessage(&message) ? message.id() : QMailMessageId();
    };
    const QMailMessageIdList received{add(archive, QMailMessage::Incoming), add(inbox, QMailMessage::Incoming),
                                      add(archive, QMailMessage::Incoming)};
    const QMailMessageId outgoing = add(inbox, QMailMessage::Outgoing | QMailMessage::Outbox);
    QVERIFY(!received.contains(QMailMessageId()) && outgoing.isValid());
    QVERIFY(daemon.setAutoCompletion(true, 0));
    const int loadsBefore = store->fullMessageLoads();

    const QString folders = QStringLiteral("syncSpecificFolders(%1, [%2], 0, %3)");
    const QString quoted = QStringLiteral("\"%1\"");
    const QString sendCall = QStringLiteral("sendMail(%1, %2)").arg(number).arg(outgoing.toULongLong());
    const QString sentCall = folders.arg(number).arg(quoted.arg(sent.toULongLong())).arg(0);
    QStringList calls;
    std::unique_ptr<QMailServiceAction> action;
    if (path == QLatin1String("flag")) {
        auto storage = std::make_unique<QMailStorageAction>();
        storage->onlineFlagMessagesAndMoveToStandardFolder(received, QMailMessage::Read, 0);
        action = std::move(storage);
        calls << folders.arg(number)
                     .arg(quoted.arg(archive.toULongLong()) + QLatin1String(", ") + quoted.arg(inbox.toULongLong()))
                     .arg(5);
    } else if (path == QLatin1String("delete")) {
        auto storage = std::make_unique<QMailStorageAction>();
        storage->onlineDeleteMessages(received);
        action = std::move(storage);
        calls << folders.arg(number).arg(quoted.arg(archive.toULongLong())).arg(5);
    } else if (path == QLatin1String("send")) {
        auto transmit = std::make_unique<QMailTransmitAction>();
        transmit->transmitMessages(account);
        action = std::move(transmit);
        calls << sendCall << sentCall;
    } else {
        // The plugin sends the outbox itself, with no action of QMF's: no Sent-folder
        // synchronisation of its own follows, the daemon's synchronisation is under way.
        QVERIFY(daemon.emitSyncStarted(number));
        QVERIFY(daemon.emitSyncCompleted(number));
        calls << sendCall;
    }
    if (action) {
        QVERIFY(waitForEnd(*action));
        QCOMPARE(action->activity(), QMailServiceAction::Successful);
    }
    // A sent message leaves the store, the last step of a send.
    QVERIFY(daemon.waitForCalls(calls.size()));
    QTRY_COMPARE(store->countMessages(QMailMessageKey::id(outgoing)), sends ? 0 : 1);
    QCOMPARE(store->fullMessageLoads() - loadsBefore, 0);
    ZEL_COMPARE_CALLS(daemon, calls);
}

QTEST_GUILESS_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
