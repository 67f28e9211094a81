#include "asdaemonsendrequest.h"
#include "daemonfixture.h"
#include "logcapture.h"
#include "postedevents.h"
#include "requestscheduler.h"
#include "storeaccount.h"
#include "zelservice.h"
#include "zelsink.h"

#include <asdbusinterface.h>
#include <asdbusnames.h>
#include <messageserver.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailserviceaction.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

typedef QMailServiceAction::Status::ErrorCode ErrorCode;

const char *const transmittedSignal = SIGNAL(messagesTransmitted(QMailMessageIdList));
const char *const failedSignal =
    SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode));
const char *const reportSignal = SIGNAL(requestCompleted(int,AsDaemonRequest*,bool));

QString sendCall(const QMailAccountId &account, const QMailMessageId &message)
{
    return QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(message.toULongLong());
}

QString sentSyncCall(const QMailAccountId &account, const QMailFolderId &folder)
{
    return QStringLiteral("syncSpecificFolders(%1, [\"%2\"], 0, 0)")
        .arg(account.toULongLong())
        .arg(folder.toULongLong());
}

// The report's request pointer, read without touching the object, which may be gone by now.
AsDaemonRequest *reportedRequest(const QList<QVariant> &arguments)
{
    return *static_cast<AsDaemonRequest *const *>(arguments.at(1).constData());
}

QMailMessageIdList idsOf(const QList<QVariant> &arguments)
{
    return arguments.at(0).value<QMailMessageIdList>();
}

bool inOutbox(const QMailMessageId &id)
{
    return QMailStore::instance()->messageMetaData(id).status() & QMailMessage::Outbox;
}

// The statuses that name a message: the send requests' own reports.
QList<QMailServiceAction::Status> messageStatuses(const QSignalSpy &spy)
{
    QList<QMailServiceAction::Status> found;
    for (const QList<QVariant> &arguments : spy) {
        const QMailServiceAction::Status status = arguments.at(0).value<QMailServiceAction::Status>();
        if (status.messageId.isValid())
            found.append(status);
    }
    return found;
}

} // namespace

// The sink: one send request per message, the Sent-folder synchronisation behind them, the
// Outbox bit kept in step with the daemon, and the automatic transmission of the outbox when
// the daemon starts a synchronisation. The daemon completes nothing on its own: each test
// decides when and how a request ends.
class tst_Sink : public QObject
{
    Q_OBJECT

signals:
    void syncStartedSeen();

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void emptyListCompletesAtOnce();
    void oneRequestPerMessageInListOrder_data();
    void oneRequestPerMessageInListOrder();
    void completionReportsTheMessage_data();
    void completionReportsTheMessage();
    void secondCompletionBeforeTheDeletionIsIgnored_data();
    void secondCompletionBeforeTheDeletionIsIgnored();
    void cancelledSendEndsSilently_data();
    void cancelledSendEndsSilently();
    void failedCallFailsTheMessage_data();
    void failedCallFailsTheMessage();
    void refusedSendCancelledBeforeItsReport();
    void refusedSendTakesNoCompletion();

    void outboxDecidesAutomaticTransmission_data();
    void outboxDecidesAutomaticTransmission();
    void ownSyncIsSkippedOnce_data();
    void ownSyncIsSkippedOnce();
    void runningTransmissionIsNotRepeated();
    void heldAutomaticSendsAreNotSentTwice();
    void forgottenAutomaticSendFreesItsMessage();
    void invalidAccountIsIgnored();
    void syncStartedBroadcast_data();
    void syncStartedBroadcast();

    void transmitActionSendsTheOutbox_data();
    void transmitActionSendsTheOutbox();

private:
    void createAccount();
    void setSentFavourite(bool favourite);
    QMailMessageId addMessage(bool outbox, const QString &dontSend = QString(), bool trash = false,
                              const QMailAccountId &owner = QMailAccountId());
    // Hands the service to a message server, which then runs QMF's actions on it.
    void startServer();
    bool runOnSync(ZelSink &target, qulonglong account);

    ZelSink &sink() { return static_cast<ZelSink &>(service->sink()); }

    DaemonFixture daemon;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<MessageServer> server;
    QPointer<ZelService> service;
    QMailAccountId account;
    QMailFolderId outboxFolder;
    QMailFolderId sentFolder;
};

void tst_Sink::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_Sink::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::ManualCompletion));
    QMailStore::instance()->clearContent();
    log.reset(new LogCapture);
    createAccount();
    service = new ZelService(account);

    // A receiver of the daemon's own broadcasts shows when one has been delivered here.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.connect(QLatin1String(Activesync::DaemonServiceName), QLatin1String(Activesync::DaemonObjectPath),
                        QLatin1String(Activesync::DaemonInterfaceName), QStringLiteral("syncStarted"), this,
                        SIGNAL(syncStartedSeen())));
    // The bus handles our connection's messages in order: once this call is answered, the
    // subscriptions are in place and no broadcast can overtake them.
    QVERIFY(bus.interface()->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName)));
}

void tst_Sink::cleanup()
{
    QDBusConnection::sessionBus().disconnect(QLatin1String(Activesync::DaemonServiceName),
                                             QLatin1String(Activesync::DaemonObjectPath),
                                             QLatin1String(Activesync::DaemonInterfaceName),
                                             QStringLiteral("syncStarted"), this, SIGNAL(syncStartedSeen()));
    // The server owns the service once it has it.
    server.reset();
    delete service.data();
    log.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Sink::cleanupTestCase()
{
    // The daemon goes the way it would in the field; killing it would hide a daemon that does
    // not exit when asked.
    QVERIFY(daemon.stop());
}

void tst_Sink::createAccount()
{
    QMailAccountConfiguration config;
    QVERIFY(config.addServiceConfiguration(QStringLiteral("zelmail")));
    account = addEmailAccount(config, QStringLiteral("exchange"));
    QVERIFY(account.isValid());

    outboxFolder = addAccountFolder(QStringLiteral("Outbox"), account);
    QVERIFY(outboxFolder.isValid());
    sentFolder = addAccountFolder(QStringLiteral("Sent Items"), account);
    QVERIFY(sentFolder.isValid());

    QVERIFY(setStandardFolder(account, QMailFolder::OutboxFolder, outboxFolder));
    QVERIFY(setStandardFolder(account, QMailFolder::SentFolder, sentFolder));
}

void tst_Sink::setSentFavourite(bool favourite)
{
    QMailFolder sent(sentFolder);
    sent.setStatus(QMailFolder::Favourite, favourite);
    QVERIFY(QMailStore::instance()->updateFolder(&sent));
}

QMailMessageId tst_Sink::addMessage(bool outbox, const QString &dontSend, bool trash, const QMailAccountId &owner)
{
    QMailMessage message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(owner.isValid() ? owner : account);
    if (!owner.isValid())
        message.setParentFolderId(outboxFolder);
    message.setSubject(QStringLiteral("report"));
    message.setStatus(QMailMessage::Outgoing, true);
    message.setStatus(QMailMessage::Outbox, outbox);
    message.setStatus(QMailMessage::Trash, trash);
    if (!dontSend.isNull())
        message.setCustomField(QStringLiteral("dontSend"), dontSend);
    if (!QMailStore::instance()->addMessage(&message))
        return QMailMessageId();
    return message.id();
}

void tst_Sink::startServer()
{
    server.reset(new MessageServer);
    QVERIFY(server->addService(service));
}

bool tst_Sink::runOnSync(ZelSink &target, qulonglong number)
{
    return QMetaObject::invokeMethod(&target, "onSync", Qt::DirectConnection, Q_ARG(qulonglong, number));
}

void tst_Sink::emptyListCompletesAtOnce()
{
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));

    QVERIFY(sink().transmitMessages(QMailMessageIdList()));
    QCOMPARE(transmitted.count(), 1);
    QVERIFY(idsOf(transmitted.first()).isEmpty());
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QVERIFY(log->hasMessaging(QStringLiteral("Nothing to transmit")));
    QVERIFY(!service->isWorking());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Sink::oneRequestPerMessageInListOrder_data()
{
    QTest::addColumn<bool>("favourite");
    QTest::newRow("Sent folder is a favourite") << true;
    QTest::newRow("plain Sent folder") << false;
}

void tst_Sink::oneRequestPerMessageInListOrder()
{
    QFETCH(bool, favourite);

    setSentFavourite(favourite);
    const QMailMessageId first = addMessage(true);
    const QMailMessageId second = addMessage(true);
    const QMailMessageId third = addMessage(true);
    // Not the store's order: the list's order is the order of the calls.
    const QMailMessageIdList ids{third, first, second};
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));

    QVERIFY(sink().transmitMessages(ids));
    QCOMPARE(sink().findChildren<AsDaemonSendRequest *>().size(), 3);
    // Still in the outbox while the daemon holds them, until an outcome is known, so that a
    // message server that stops meanwhile finds them there.
    QVERIFY(daemon.waitForCalls(3));
    for (const QMailMessageId &id : ids)
        QVERIFY(inOutbox(id));
    QStringList expected{sendCall(account, third), sendCall(account, first), sendCall(account, second)};
    ZEL_COMPARE_CALLS(daemon, expected);
    // The daemon's answers are read through the event loop, and QtDBus does not promise to hand
    // them over in the order they came. Once all three identifiers are known, the completions
    // are heard in the daemon's order.
    QTRY_COMPARE(log->countMessaging({QStringLiteral("is accepted and stays in the Outbox")}), 3);

    // The Sent folder waits in the second queue until every send has reported.
    for (int id = 1; id <= 3; ++id)
        QVERIFY(daemon.completeRequest(id, 200));
    QTRY_COMPARE(transmitted.count(), 3);
    QCOMPARE(idsOf(transmitted.at(0)), QMailMessageIdList{third});
    QCOMPARE(idsOf(transmitted.at(1)), QMailMessageIdList{first});
    QCOMPARE(idsOf(transmitted.at(2)), QMailMessageIdList{second});
    if (favourite) {
        QCOMPARE(completed.count(), 0);
        expected << sentSyncCall(account, sentFolder);
        QVERIFY(daemon.waitForCalls(expected.size()));
        QVERIFY(daemon.completeRequest(4, 200));
    }
    QTRY_COMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), true);
    QVERIFY(!service->isWorking());
    QTRY_VERIFY(sink().findChildren<AsDaemonRequest *>().isEmpty());
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_Sink::completionReportsTheMessage_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("otherAccountNumber");
    QTest::addColumn<int>("mapped");
    // The sink reports no words of its own: what the status carries is QMF's standard text.
    QTest::addColumn<QString>("text");

    QTest::newRow("200 sent") << 200 << false << int(QMailServiceAction::Status::ErrNoError) << QString();
    QTest::newRow("200 with another account's number")
        << 200 << true << int(QMailServiceAction::Status::ErrNoError) << QString();
    QTest::newRow("401 login failed") << 401 << false << int(QMailServiceAction::Status::ErrLoginFailed)
                                      << QStringLiteral("Login failed - check user name and password.");
    QTest::newRow("0 counts as a failure") << 0 << false << int(QMailServiceAction::Status::ErrCancel)
                                           << QStringLiteral("Operation cancelled.");
    // QMF's Qt 5 generation has no standard text for it; its current line has.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("500 internal server error") << 500 << false << int(QMailServiceAction::Status::ErrInternalServer)
                                               << QStringLiteral("Internal server error.");
#else
    QTest::newRow("500 internal server error") << 500 << false << int(QMailServiceAction::Status::ErrInternalServer)
                                               << QStringLiteral("<Error 1027>");
#endif
}

void tst_Sink::completionReportsTheMessage()
{
    QFETCH(int, code);
    QFETCH(bool, otherAccountNumber);
    QFETCH(int, mapped);

    const bool success = code == 200;
    const QMailMessageId message = addMessage(true);
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy failed(&sink(), failedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));

    QVERIFY(sink().transmitMessages({message}));
    AsDaemonSendRequest *request = sink().findChild<AsDaemonSendRequest *>();
    QVERIFY(request);
    QPointer<AsDaemonSendRequest> alive(request);
    QSignalSpy reports(request, reportSignal);
    QTRY_COMPARE(request->requestIdentifier(), 1);
    QVERIFY(log->hasMessaging(QStringLiteral("Message  1  is accepted and stays in the Outbox until its outcome is known")));

    // Another request's completion, of this very account, is not this request's.
    QVERIFY(daemon.emitRequestCompleted(200, account.toULongLong(), 2));
    QTRY_COMPARE(relayed.count(), 1);
    QCOMPARE(transmitted.count() + failed.count() + reports.count(), 0);

    const qulonglong number = otherAccountNumber ? account.toULongLong() + 40 : account.toULongLong();
    QVERIFY(daemon.emitRequestCompleted(code, number, 1));
    QTRY_COMPARE(reports.count(), 1);

    QCOMPARE(reports.first().at(0).toInt(), code);
    QCOMPARE(reportedRequest(reports.first()), static_cast<AsDaemonRequest *>(request));
    QCOMPARE(reports.first().at(2).toBool(), false);
    QCOMPARE(transmitted.count(), success ? 1 : 0);
    QCOMPARE(failed.count(), success ? 0 : 1);
    if (success) {
        QCOMPARE(idsOf(transmitted.first()), QMailMessageIdList{message});
    } else {
        QCOMPARE(idsOf(failed.first()), QMailMessageIdList{message});
        QCOMPARE(int(failed.first().at(1).value<ErrorCode>()), mapped);
    }
    const QList<QMailServiceAction::Status> reported = messageStatuses(status);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(int(reported.first().errorCode), mapped);
    QCOMPARE(reported.first().messageId, message);
    QCOMPARE(reported.first().accountId, account);
    QVERIFY(!reported.first().folderId.isValid());
    QTEST(reported.first().text, "text");

    QCOMPARE(inOutbox(message), !success);
    QCOMPARE(log->hasMessaging(QStringLiteral("Message  1  is NOT sent and stays in the Outbox")), !success);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), success);
    QTRY_VERIFY(alive.isNull());
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(account, message)});
}

void tst_Sink::secondCompletionBeforeTheDeletionIsIgnored_data()
{
    QTest::addColumn<int>("firstCode");
    QTest::addColumn<int>("secondCode");

    QTest::newRow("sent, then a failure") << 200 << 401;
    QTest::newRow("failed, then a success") << 401 << 200;
}

void tst_Sink::secondCompletionBeforeTheDeletionIsIgnored()
{
    QFETCH(int, firstCode);
    QFETCH(int, secondCode);

    const bool sent = firstCode == 200;
    const QMailMessageId message = addMessage(true);
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy failed(&sink(), failedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(sink().transmitMessages({message}));
    QPointer<AsDaemonSendRequest> request = sink().findChild<AsDaemonSendRequest *>();
    QVERIFY(request);
    QSignalSpy reports(request.data(), reportSignal);

    // Both signals are in this process before the event loop runs again: the second one is
    // handed out after the request has reported and before the deletion its report scheduled.
    QVERIFY(daemon.emitRequestCompleted(firstCode, account.toULongLong(), 1));
    QVERIFY(daemon.emitRequestCompleted(secondCode, account.toULongLong(), 1));
    QTRY_VERIFY(request.isNull());
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toInt(), firstCode);
    QCOMPARE(transmitted.count(), sent ? 1 : 0);
    QCOMPARE(failed.count(), sent ? 0 : 1);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), sent);
    // The first outcome decides the outbox, the one that came after it does not.
    QCOMPARE(inOutbox(message), !sent);
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(account, message)});
}

void tst_Sink::cancelledSendEndsSilently_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("then sent") << 200;
    QTest::newRow("then failed") << 401;
}

void tst_Sink::cancelledSendEndsSilently()
{
    QFETCH(int, code);

    const QMailMessageId message = addMessage(true);
    QVERIFY(sink().transmitMessages({message}));
    QPointer<AsDaemonSendRequest> request = sink().findChild<AsDaemonSendRequest *>();
    QVERIFY(request);
    QSignalSpy reports(request.data(), reportSignal);
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy failed(&sink(), failedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));

    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QString()));
    QCOMPARE(log->countMessaging({QStringLiteral("Operation SEND request to cancel is received with code %1")
                                      .arg(int(QMailServiceAction::Status::ErrCancel))}),
             1);
    // The message the daemon holds is not withdrawn: the request waits for its outcome.
    QVERIFY(!request.isNull());
    QCOMPARE(reports.count(), 0);
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    QVERIFY(daemon.completeRequest(1, code));
    QTRY_VERIFY(request.isNull());
    QCOMPARE(log->countMessaging({QStringLiteral("Request has been canceled, return")}), 1);
    QCOMPARE(reports.count(), 0);
    QCOMPARE(transmitted.count(), 0);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(completed.count(), 0);
    // A failure puts the message back whether or not anyone still listens.
    QCOMPARE(inOutbox(message), code != 200);
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(account, message)});
}

void tst_Sink::failedCallFailsTheMessage_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("loggedError");
    QTest::addColumn<bool>("secondMessage");

    const QString failure = QStringLiteral("org.freedesktop.DBus.Error.NoReply");
    QTest::newRow("refused with -1") << ScriptedReply::refuse() << QString() << false;
    QTest::newRow("D-Bus error") << ScriptedReply::dbusError(failure) << failure << false;
    QTest::newRow("reply of the wrong type") << ScriptedReply::wrongType()
                                             << QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature") << false;
    QTest::newRow("refused, the next message accepted") << ScriptedReply::refuse() << QString() << true;
}

void tst_Sink::failedCallFailsTheMessage()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, loggedError);
    QFETCH(bool, secondMessage);

    const QMailMessageId refused = addMessage(true);
    const QMailMessageId accepted = addMessage(true);
    QMailMessageIdList ids{refused};
    QStringList expected{sendCall(account, refused)};
    if (secondMessage) {
        ids << accepted;
        expected << sendCall(account, accepted);
    }
    QVERIFY(daemon.scriptReply(QStringLiteral("sendMail"), reply));
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy failed(&sink(), failedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));

    QVERIFY(sink().transmitMessages(ids));
    // Reported once the answer is in, never inside the loop that hands the messages over.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(completed.count(), 0);

    // Through the event loop, long before a liveness check could find the request.
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(log->hasMessaging(QStringLiteral("Request has returned an error")), !loggedError.isEmpty());
    if (!loggedError.isEmpty())
        QCOMPARE(log->countMessaging({QStringLiteral("Request has returned an error"), loggedError}), 1);
    QCOMPARE(idsOf(failed.first()), QMailMessageIdList{refused});
    QCOMPARE(failed.first().at(1).value<ErrorCode>(), QMailServiceAction::Status::ErrConfiguration);
    QVERIFY(inOutbox(refused));
    const QList<QMailServiceAction::Status> reported = messageStatuses(status);
    QCOMPARE(reported.size(), 1);
    QCOMPARE(reported.first().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QCOMPARE(reported.first().messageId, refused);
    QTRY_COMPARE(sink().findChildren<AsDaemonSendRequest *>().size(), secondMessage ? 1 : 0);

    if (secondMessage) {
        // The other message's request holds the action open.
        QCOMPARE(completed.count(), 0);
        QVERIFY(service->isWorking());
        QVERIFY(inOutbox(accepted));
        QTRY_VERIFY(sink().findChild<AsDaemonSendRequest *>()->requestIdentifier() > 0);
        QVERIFY(daemon.completeRequest(sink().findChild<AsDaemonSendRequest *>()->requestIdentifier(), 200));
        QTRY_COMPARE(completed.count(), 1);
        QCOMPARE(transmitted.count(), 1);
        QCOMPARE(idsOf(transmitted.first()), QMailMessageIdList{accepted});
    } else {
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.first().at(0).toBool(), false);
        QVERIFY(!service->isWorking());
        QCOMPARE(transmitted.count(), 0);
    }
    QCOMPARE(failed.count(), 1);
    QTRY_VERIFY(sink().findChildren<AsDaemonSendRequest *>().isEmpty());
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_Sink::refusedSendCancelledBeforeItsReport()
{
    const QMailMessageId message = addMessage(true);
    QVERIFY(daemon.scriptReply(QStringLiteral("sendMail"), ScriptedReply::refuse()));
    QSignalSpy failed(&sink(), failedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));

    QVERIFY(sink().transmitMessages({message}));
    QVERIFY(service->cancelOperation(QMailServiceAction::Status::ErrCancel, QString()));
    QSignalSpy status(service.data(), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QTRY_VERIFY(sink().findChildren<AsDaemonSendRequest *>().isEmpty());

    QCOMPARE(failed.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(completed.count(), 0);
    QVERIFY(inOutbox(message));
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(account, message)});
}

void tst_Sink::refusedSendTakesNoCompletion()
{
    const QMailMessageId message = addMessage(true);
    QVERIFY(daemon.scriptReply(QStringLiteral("sendMail"), ScriptedReply::refuse()));
    QSignalSpy transmitted(&sink(), transmittedSignal);
    QSignalSpy failed(&sink(), failedSignal);
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    // Makes the proxy follow the daemon's completions before any request exists.
    QSignalSpy relayed(service->daemonInterface(), SIGNAL(requestCompleted(int,qulonglong,int)));

    // A success under -2, the identifier a request holds until the daemon gives it one. It is in
    // this process before the send is refused, so it is handed out between the refusal and the
    // refusal's deferred report: the refused request must no longer be listening by then.
    QVERIFY(daemon.emitRequestCompleted(200, account.toULongLong(), -2));
    QVERIFY(sink().transmitMessages({message}));
    QTRY_VERIFY(sink().findChildren<AsDaemonSendRequest *>().isEmpty());

    QCOMPARE(relayed.count(), 1);
    QCOMPARE(transmitted.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(idsOf(failed.first()), QMailMessageIdList{message});
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QVERIFY(inOutbox(message));
    QVERIFY(!(QMailStore::instance()->messageMetaData(message).status() & QMailMessage::Sent));
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(account, message)});
}

void tst_Sink::outboxDecidesAutomaticTransmission_data()
{
    QTest::addColumn<bool>("outbox");
    QTest::addColumn<QString>("dontSend");
    QTest::addColumn<bool>("trash");
    QTest::addColumn<bool>("otherAccountsMessage");
    QTest::addColumn<bool>("otherAccountAnnounced");
    QTest::addColumn<bool>("transmits");

    QTest::newRow("outbox, no dontSend") << true << QString() << false << false << false << true;
    QTest::newRow("outbox, dontSend false") << true << QStringLiteral("false") << false << false << false << true;
    QTest::newRow("outbox, dontSend other value") << true << QStringLiteral("later") << false << false << false << true;
    QTest::newRow("outbox, dontSend true") << true << QStringLiteral("true") << false << false << false << false;
    QTest::newRow("outbox and trash") << true << QString() << true << false << false << false;
    QTest::newRow("not in the outbox") << false << QString() << false << false << false << false;
    QTest::newRow("another account's outbox") << true << QString() << false << true << false << false;
    QTest::newRow("another account's synchronisation") << true << QString() << false << false << true << false;
}

void tst_Sink::outboxDecidesAutomaticTransmission()
{
    QFETCH(bool, outbox);
    QFETCH(QString, dontSend);
    QFETCH(bool, trash);
    QFETCH(bool, otherAccountsMessage);
    QFETCH(bool, otherAccountAnnounced);
    QFETCH(bool, transmits);

    QMailAccountId owner;
    if (otherAccountsMessage) {
        QMailAccount other;
        other.setName(QStringLiteral("other"));
        QMailAccountConfiguration config;
        QVERIFY(QMailStore::instance()->addAccount(&other, &config));
        owner = other.id();
    }
    const QMailMessageId message = addMessage(outbox, dontSend, trash, owner);
    QVERIFY(message.isValid());
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));

    const qulonglong announced = account.toULongLong() + (otherAccountAnnounced ? 1 : 0);
    QVERIFY(runOnSync(sink(), announced));

    QCOMPARE(log->hasMessaging(QStringLiteral("Synchronize signal received for the account  %1").arg(announced)),
             !otherAccountAnnounced);
    QCOMPARE(log->hasMessaging(QStringLiteral("Sending  1  message(s)")), transmits);
    QVERIFY(!log->hasMessaging(QStringLiteral("Skipping it because it is our own signal")));
    // The sink sends it itself; no QMF action waits for it, so the service neither waits nor
    // completes anything.
    QVERIFY(!service->isWorking());
    if (transmits) {
        QVERIFY(daemon.waitForCalls(1));
        QVERIFY(daemon.completeRequest(1, 200));
        QTRY_COMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(message)), 0);
    } else {
        QVERIFY(daemon.roundTrip());
        QVERIFY(QMailStore::instance()->messageMetaData(message).id().isValid());
    }
    QCOMPARE(completed.count(), 0);
    ZEL_COMPARE_CALLS(daemon, transmits ? QStringList{sendCall(account, message)} : QStringList());
}

void tst_Sink::ownSyncIsSkippedOnce_data()
{
    QTest::addColumn<bool>("favourite");
    QTest::addColumn<bool>("refused"); // the daemon refuses the Sent folder's synchronisation
    // The daemon announces the synchronisation before it answers the call.
    QTest::addColumn<bool>("announcedFirst");
    QTest::newRow("favourite Sent folder") << true << false << false;
    QTest::newRow("plain Sent folder") << false << false << false;
    // A synchronisation the daemon never took is never announced: the next announcement is a
    // genuine one.
    QTest::newRow("favourite Sent folder, its synchronisation refused") << true << true << false;
    // Taken for a genuine one, it would send the outbox again, the message that has just
    // failed with it, and so on with every Sent-folder synchronisation that follows.
    QTest::newRow("favourite Sent folder, announced before the answer") << true << false << true;
}

void tst_Sink::ownSyncIsSkippedOnce()
{
    QFETCH(bool, favourite);
    QFETCH(bool, refused);
    QFETCH(bool, announcedFirst);

    setSentFavourite(favourite);
    if (refused)
        QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::refuse()));
    if (announcedFirst)
        QVERIFY(daemon.scriptReply(QStringLiteral("syncSpecificFolders"), ScriptedReply::fresh().replyDelay(1000)));
    const QMailMessageId sent = addMessage(true);
    const QMailMessageId waiting = addMessage(true);
    QVERIFY(waiting.isValid());
    QVERIFY(sink().transmitMessages({sent}));
    // The Sent-folder synchronisation runs once the send has reported.
    QVERIFY(daemon.completeRequest(1, 200));
    QStringList expected{sendCall(account, sent)};
    if (favourite) {
        expected << sentSyncCall(account, sentFolder);
        if (announcedFirst) {
            // Its call is out; the daemon holds the answer for a second.
            QTRY_VERIFY(log->hasMessaging(QStringLiteral("start request in second queue")));
        } else {
            QVERIFY(daemon.waitForCalls(2));
            // The daemon's answer to it has been heard.
            QVERIFY(daemon.roundTrip());
        }
    }

    // The next announcement is taken for the Sent-folder synchronisation, even with messages
    // waiting; the one after it is handled.
    const bool skipped = favourite && !refused;
    if (announcedFirst)
        QVERIFY(daemon.waitForCalls(2));
    const int before = daemon.calls().size();
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    QCOMPARE(log->countMessaging({QStringLiteral("Skipping it because it is our own signal")}), skipped ? 1 : 0);
    QCOMPARE(log->countMessaging({QStringLiteral("Sending  1  message(s)")}), skipped ? 0 : 1);
    if (skipped) {
        QVERIFY(daemon.roundTrip());
        QCOMPARE(daemon.calls().size(), before);
        QVERIFY(runOnSync(sink(), account.toULongLong()));
        QCOMPARE(log->countMessaging({QStringLiteral("Skipping it because it is our own signal")}), 1);
    }
    QCOMPARE(log->countMessaging({QStringLiteral("Sending  1  message(s)")}), 1);
    expected << sendCall(account, waiting);
    QVERIFY(daemon.waitForCalls(expected.size()));
    ZEL_COMPARE_CALLS(daemon, expected);
}

void tst_Sink::runningTransmissionIsNotRepeated()
{
    const QMailMessageId first = addMessage(true);
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    QVERIFY(daemon.waitForCalls(1));

    // A second announcement while the first message's send is out sends only what is new.
    const QMailMessageId second = addMessage(true);
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    QVERIFY(daemon.waitForCalls(2));
    QVERIFY(!log->hasWarning(QStringLiteral("still running")));

    // Each ends as after a send of QMF's: flagged sent and out of the store.
    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(daemon.completeRequest(2, 200));
    QTRY_COMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(QMailMessageIdList{first, second})), 0);

    // Nothing was counted as the sink's own, and nothing is left to send.
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    QVERIFY(daemon.roundTrip());
    QVERIFY(!log->hasMessaging(QStringLiteral("Skipping it because it is our own signal")));
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(account, first), sendCall(account, second)}));
}

void tst_Sink::heldAutomaticSendsAreNotSentTwice()
{
    // More than may be out at once: the scheduler holds the rest back until answers free places.
    const int count = RequestScheduler::MaxCallsOut + 44;
    QMailMessageIdList messages;
    for (int i = 0; i < count; ++i)
        messages.append(addMessage(true));
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    // A second announcement, and a transmission of QMF's, while some are still held.
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    QSignalSpy completed(service.data(), SIGNAL(actionCompleted(bool)));
    QVERIFY(sink().transmitMessages(messages));
    QCOMPARE(completed.count(), 0);
    QTRY_COMPARE(completed.count(), 1);
    QVERIFY(log->hasMessaging(QStringLiteral("Nothing to transmit")));

    QVERIFY(daemon.waitForCalls(count, 10000));
    QVERIFY(daemon.roundTrip());
    const QStringList calls = daemon.calls();
    QCOMPARE(calls.size(), count);
    QCOMPARE(QSet<QString>(calls.cbegin(), calls.cend()).size(), count);
}

void tst_Sink::forgottenAutomaticSendFreesItsMessage()
{
    // Asked after once a call limit, which this account keeps short.
    QMailStore *store = QMailStore::instance();
    QMailAccountConfiguration config = store->accountConfiguration(account);
    QMailServiceConfiguration(&config, QStringLiteral("zelmail")).setValue(QStringLiteral("callTimeout"),
                                                                           QStringLiteral("300"));
    QVERIFY(store->updateAccountConfiguration(&config));
    delete service;
    service = new ZelService(account);

    const QMailMessageId message = addMessage(true);
    QVERIFY(runOnSync(sink(), account.toULongLong()));
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.roundTrip());
    QVERIFY(AsDaemonSendRequest::isInFlight(message));

    // The daemon forgets the request it took: nothing will ever report it. The message is free
    // again, still in the Outbox, and the next transmission sends it.
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::id(0)));
    QTRY_VERIFY_WITH_TIMEOUT(!AsDaemonSendRequest::isInFlight(message), 5000);
    QVERIFY(inOutbox(message));
    QVERIFY(sink().transmitMessages({message}));
    QVERIFY(daemon.waitForCalls(3));
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(account, message), QStringLiteral("isRequestAlive(1)"),
                                           sendCall(account, message)}));
}

void tst_Sink::invalidAccountIsIgnored()
{
    QMailMessage orphan;
    orphan.setMessageType(QMailMessage::Email);
    orphan.setStatus(QMailMessage::Outbox, true);
    QVERIFY(QMailStore::instance()->addMessage(&orphan));
    // The count would find this message: only the validity check keeps it from being sent.
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::parentAccountId(QMailAccountId())), 1);

    ZelService accountless{QMailAccountId()};
    ZelSink &accountlessSink = static_cast<ZelSink &>(accountless.sink());

    QVERIFY(runOnSync(accountlessSink, 0));
    QVERIFY(log->hasMessaging(QStringLiteral("Synchronize signal received for the account  0")));
    QVERIFY(!log->hasMessaging(QStringLiteral("Sending ")));
    QVERIFY(daemon.roundTrip());
    ZEL_COMPARE_CALLS(daemon, QStringList());
}

void tst_Sink::syncStartedBroadcast_data()
{
    QTest::addColumn<bool>("forgedFirst");
    QTest::newRow("from the daemon") << false;
    QTest::newRow("forged by another connection, then from the daemon") << true;
}

void tst_Sink::syncStartedBroadcast()
{
    QFETCH(bool, forgedFirst);

    const QMailMessageId message = addMessage(true);
    QVERIFY(message.isValid());
    QSignalSpy seen(this, SIGNAL(syncStartedSeen()));

    const QString intruderName = QStringLiteral("intruder");
    if (forgedFirst) {
        QDBusConnection intruder = QDBusConnection::connectToBus(QDBusConnection::SessionBus, intruderName);
        QVERIFY(intruder.isConnected());
        QDBusMessage forged = QDBusMessage::createSignal(QLatin1String(Activesync::DaemonObjectPath),
                                                         QLatin1String(Activesync::DaemonInterfaceName),
                                                         QStringLiteral("syncStarted"));
        forged << account.toULongLong();
        QVERIFY(intruder.send(forged));
        // The bus handles the intruder's messages in order: once this call is answered, the
        // forged signal is on its way to us ahead of anything the daemon sends from now on.
        QVERIFY(intruder.interface()->isServiceRegistered(QLatin1String(Activesync::DaemonServiceName)));
    }
    // The daemon's genuine announcement comes after the forged one on our connection, so once
    // it and everything posted with it have been delivered, the sink has had both.
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    QVERIFY(seen.count() == 1 || seen.wait());
    QVERIFY(waitForPostedEvents());
    if (forgedFirst)
        QDBusConnection::disconnectFromBus(intruderName);

    // Only the genuine announcement was taken: one transmission, not two.
    QCOMPARE(log->countMessaging({QStringLiteral("Synchronize signal received for the account")}), 1);
    QCOMPARE(log->countMessaging({QStringLiteral("Sending  1  message(s)")}), 1);
    QVERIFY(daemon.waitForCalls(1));
    QVERIFY(daemon.roundTrip());
    ZEL_COMPARE_CALLS(daemon, QStringList{sendCall(account, message)});
}

void tst_Sink::transmitActionSendsTheOutbox_data()
{
    QTest::addColumn<int>("secondCode");
    QTest::newRow("all sent") << 200;
    QTest::newRow("second message fails") << 401;
}

void tst_Sink::transmitActionSendsTheOutbox()
{
    QFETCH(int, secondCode);

    const bool success = secondCode == 200;
    setSentFavourite(true);
    startServer();
    const QMailMessageId first = addMessage(true);
    const QMailMessageId second = addMessage(true);
    const QMailMessageId heldBack = addMessage(true, QStringLiteral("true"));
    const QMailMessageId draft = addMessage(false);

    QMailTransmitAction action;
    QSignalSpy transmitted(&action, transmittedSignal);
    QSignalSpy failed(&action, failedSignal);
    action.transmitMessages(account);
    QVERIFY(daemon.waitForCalls(2));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    QVERIFY(inOutbox(first));
    QVERIFY(inOutbox(second));

    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(daemon.completeRequest(2, secondCode));
    // The Sent folder follows once both sends have reported; the action ends with it.
    QVERIFY(daemon.waitForCalls(3));
    if (success) {
        QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    } else {
        // The failed message's status fails the action at once.
        QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
    }
    QVERIFY(daemon.completeRequest(3, 200));
    QTRY_VERIFY(!service->isWorking());
    QTRY_COMPARE(action.activity(), success ? QMailServiceAction::Successful : QMailServiceAction::Failed);

    QMailMessageIdList reported;
    for (const QList<QVariant> &arguments : qAsConst(transmitted))
        reported << idsOf(arguments);
    QCOMPARE(reported, success ? (QMailMessageIdList{first, second}) : QMailMessageIdList{first});
    // What was sent leaves the store once the message server's own request has flagged it Sent
    // at the source.
    QMailStore *store = QMailStore::instance();
    QTRY_COMPARE(store->countMessages(QMailMessageKey::id(first)), 0);
    if (success) {
        QTRY_COMPARE(store->countMessages(QMailMessageKey::id(second)), 0);
        QCOMPARE(failed.count(), 0);
    } else {
        QCOMPARE(store->messageMetaData(second).status() & (QMailMessage::Sent | QMailMessage::Outbox),
                 QMailMessage::Outbox);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(idsOf(failed.first()), QMailMessageIdList{second});
        QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrLoginFailed);
        QCOMPARE(action.status().messageId, second);
    }
    QVERIFY(inOutbox(heldBack));
    QVERIFY(!(store->messageMetaData(draft).status() & (QMailMessage::Sent | QMailMessage::Outbox)));
    ZEL_COMPARE_CALLS(daemon, (QStringList{sendCall(account, first), sendCall(account, second),
                                           sentSyncCall(account, sentFolder)}));
}

QTEST_GUILESS_MAIN(tst_Sink)
#include "tst_sink.moc"
