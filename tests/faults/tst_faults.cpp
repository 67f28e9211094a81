#include "accountaction.h"
#include "daemonfixture.h"
#include "storeaccount.h"

#include <asdbusnames.h>
#include <messageserver.h>
#include <notifierpath.h>
#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailfolder.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>
#include <syncinfo.h>
#include <syncinfosegment.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// How long one daemon call may take in this suite (the account's "callTimeout"): far above what
// a call takes (well under a millisecond, a few in the sanitizer build), so that only a call
// that is never answered runs out, and small enough that the suite does not wait long for it.
constexpr int CallTimeoutMs = 1000;
// Every action of this suite ends well within this, however it fails; generous for loaded
// machines and the sanitizer build. It bounds the wait, it measures nothing.
constexpr int EndBoundMs = 15000;
// How long a busy daemon takes to answer a call: beyond a limit of a few seconds, well within
// D-Bus's 25 s.
constexpr int BusyDaemonMs = 4000;

enum Operation { Sync, FolderList, MessageList, MessageDownload, PartDownload, Send, Search };

const char *operationName(Operation operation)
{
    static const char *const names[] = {"sync", "folderSync", "syncSpecificFolders", "downloadMessage",
                                        "downloadAttachment", "sendMail", "searchMailbox"};
    return names[operation];
}

template <typename T>
QByteArray rawBytes(const T &value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), int(sizeof(value)));
}

// The name of the operation a call log line records.
QString callName(const QString &line)
{
    return line.left(line.indexOf(QLatin1Char('(')));
}

}

Q_DECLARE_METATYPE(Operation)

// Each case runs one action through the message server against a daemon that misbehaves, and
// checks the outcome and error code, that it ended (within a generous bound), the state of every
// Outbox message, the daemon's calls, and that the next action of the same kind works.
class tst_Faults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void daemonAbsent_data();
    void daemonAbsent();
    void failedCall_data();
    void failedCall();
    void sendThatRanOutIsHeldUntilItsLateAnswer();
    void unansweredCancellation();
    void unansweredLivenessCheck();
    void daemonKilled_data();
    void daemonKilled();
    void daemonKilledDuringTheAutomaticSend();
    void strayCompletions_data();
    void strayCompletions();
    void progressStream_data();
    void progressStream();
    void syncInformation_data();
    void syncInformation();
    void badCallTimeoutSetting_data();
    void badCallTimeoutSetting();

private:
    void createAccount(const QString &callTimeout);
    void startServer();
    std::unique_ptr<QMailServiceAction> start(Operation operation);
    bool waitForEnd(QMailServiceAction &action);
    // Runs the operation once more against a daemon that behaves, to its successful end.
    void nextActionWorks(Operation operation);
    bool inOutbox(const QMailMessageId &id) const;
    QStringList callNames();
    QString partPath() const;

    DaemonFixture daemon;
    std::unique_ptr<MessageServer> server;
    QMailAccountId account;
    QMailFolderId inbox;
    QMailMessageId received;
    QMailMessageId outgoing;
};

void tst_Faults::initTestCase()
{
    QVERIFY(daemon.start());
}

void tst_Faults::init()
{
    QVERIFY(daemon.readyForTest(DaemonFixture::AutoCompletion));
    QMailStore::instance()->clearContent();
    createAccount(QString::number(CallTimeoutMs));
}

void tst_Faults::cleanup()
{
    server.reset();
    daemon.dumpOutputIfFailed();
}

void tst_Faults::cleanupTestCase()
{
    QVERIFY(daemon.stop());
}

void tst_Faults::createAccount(const QString &callTimeout)
{
    QMailStore *store = QMailStore::instance();
    QMailAccountConfiguration config;
    QVERIFY(addZelmailService(config));
    if (!callTimeout.isNull())
        QMailServiceConfiguration(&config, QStringLiteral("zelmail")).setValue(QStringLiteral("callTimeout"), callTimeout);
    account = addEmailAccount(config, QStringLiteral("exchange"));
    QVERIFY(account.isValid());

    inbox = addAccountFolder(QStringLiteral("Inbox"), account);
    QVERIFY(inbox.isValid());

    QMailMessage message;
    message.setParentAccountId(account);
    message.setParentFolderId(inbox);
    message.setSubject(QStringLiteral("figures"));
    message.setStatus(QMailMessage::Incoming | QMailMessage::HasAttachments, true);
    QVERIFY(store->addMessage(&message));
    received = message.id();

    QMailMessage draft;
    draft.setParentAccountId(account);
    draft.setParentFolderId(inbox);
    draft.setSubject(QStringLiteral("reply"));
    draft.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox, true);
    QVERIFY(store->addMessage(&draft));
    outgoing = draft.id();
}

void tst_Faults::startServer()
{
    QVERIFY(startPluginServer(server, account));
}

QString tst_Faults::partPath() const
{
    return Activesync::attachmentDowloadNotifierPath(QString::number(received.toULongLong()), QStringLiteral("1.2"));
}

std::unique_ptr<QMailServiceAction> tst_Faults::start(Operation operation)
{
    switch (operation) {
    case Sync: {
        auto action = std::make_unique<QMailRetrievalAction>();
        startAccountAction(*action, account);
        return action;
    }
    case FolderList: {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveFolderList(account, QMailFolderId());
        return action;
    }
    case MessageList: {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveMessageList(account, inbox);
        return action;
    }
    case MessageDownload: {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveMessages({received}, QMailRetrievalAction::Content);
        return action;
    }
    case PartDownload: {
        auto action = std::make_unique<QMailRetrievalAction>();
        action->retrieveMessagePart(
            QMailMessagePart::Location(QStringLiteral("%1-1.2").arg(received.toULongLong())));
        return action;
    }
    case Send: {
        auto action = std::make_unique<QMailTransmitAction>();
        action->transmitMessages(account);
        return action;
    }
    case Search: {
        auto action = std::make_unique<QMailSearchAction>();
        action->searchMessages(QMailMessageKey(), QStringLiteral("invoice"), QMailSearchAction::Remote);
        return action;
    }
    }
    return nullptr;
}

bool tst_Faults::waitForEnd(QMailServiceAction &action)
{
    return ::waitForEnd(action, EndBoundMs);
}

bool tst_Faults::inOutbox(const QMailMessageId &id) const
{
    return QMailStore::instance()->messageMetaData(id).status() & QMailMessage::Outbox;
}

QStringList tst_Faults::callNames()
{
    QStringList names;
    for (const QString &line : daemon.calls())
        names.append(callName(line));
    return names;
}

void tst_Faults::nextActionWorks(Operation operation)
{
    QVERIFY(daemon.reset());
    QVERIFY(daemon.setAutoCompletion(true, 0));
    // A message that has been sent since is back in the Outbox for this run.
    QMailMessageMetaData draft = QMailStore::instance()->messageMetaData(outgoing);
    draft.setStatus(QMailMessage::Outbox, true);
    QVERIFY(QMailStore::instance()->updateMessage(&draft));
    // A send that was never answered holds its message for a while (the daemon may still
    // take it); the next transmission sends a message of its own.
    if (operation == Send) {
        QMailMessage another;
        another.setParentAccountId(account);
        another.setParentFolderId(inbox);
        another.setSubject(QStringLiteral("another reply"));
        another.setStatus(QMailMessage::Outgoing | QMailMessage::Outbox, true);
        QVERIFY(QMailStore::instance()->addMessage(&another));
    }

    std::unique_ptr<QMailServiceAction> next = start(operation);
    QVERIFY(waitForEnd(*next));
    QCOMPARE(next->activity(), QMailServiceAction::Successful);
    QVERIFY(callNames().contains(QLatin1String(operationName(operation))));
}

void tst_Faults::daemonAbsent_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("sync") << Sync;
    QTest::newRow("folder list") << FolderList;
    QTest::newRow("message list") << MessageList;
    QTest::newRow("message download") << MessageDownload;
    QTest::newRow("part download") << PartDownload;
    QTest::newRow("send") << Send;
    QTest::newRow("search") << Search;
}

void tst_Faults::daemonAbsent()
{
    QFETCH(Operation, operation);
    QVERIFY(daemon.stop());
    startServer();

    std::unique_ptr<QMailServiceAction> action = start(operation);
    QVERIFY(waitForEnd(*action));
    QCOMPARE(action->activity(), QMailServiceAction::Failed);
    QCOMPARE(action->status().errorCode, QMailServiceAction::Status::ErrConfiguration);
    QCOMPARE(action->status().accountId, account);
    QVERIFY(inOutbox(outgoing));

    QVERIFY(daemon.start());
    nextActionWorks(operation);
}

void tst_Faults::failedCall_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<int>("errorCode");

    // A call that ran out is a timeout, not the daemon's refusal.
    const struct {
        const char *name;
        ScriptedReply reply;
        QMailServiceAction::Status::ErrorCode code;
    } faults[] = {
        {"refused", ScriptedReply::refuse(), QMailServiceAction::Status::ErrConfiguration},
        {"D-Bus error", ScriptedReply::dbusError(), QMailServiceAction::Status::ErrConfiguration},
        {"wrong reply type", ScriptedReply::wrongType(), QMailServiceAction::Status::ErrConfiguration},
        {"no reply", ScriptedReply::noReply(), QMailServiceAction::Status::ErrTimeout},
    };
    const Operation operations[] = {Sync, FolderList, MessageList, MessageDownload, PartDownload, Send, Search};
    for (Operation operation : operations) {
        for (const auto &fault : faults)
            QTest::addRow("%s, %s", operationName(operation), fault.name) << operation << fault.reply << int(fault.code);
    }
}

void tst_Faults::failedCall()
{
    QFETCH(Operation, operation);
    QFETCH(ScriptedReply, reply);
    QFETCH(int, errorCode);
    QVERIFY(daemon.scriptReply(QLatin1String(operationName(operation)), reply));
    startServer();

    std::unique_ptr<QMailServiceAction> action = start(operation);
    QVERIFY(waitForEnd(*action));
    QCOMPARE(action->activity(), QMailServiceAction::Failed);
    QCOMPARE(action->status().errorCode, QMailServiceAction::Status::ErrorCode(errorCode));
    QCOMPARE(action->status().accountId, account);
    // Whatever went wrong, the message is still to be sent.
    QVERIFY(inOutbox(outgoing));
    QCOMPARE(callNames(), QStringList{QLatin1String(operationName(operation))});

    nextActionWorks(operation);
}

void tst_Faults::sendThatRanOutIsHeldUntilItsLateAnswer()
{
    // The daemon takes the message but answers only after the call limit: the send has failed
    // for the client and the message is still in the Outbox, but it is not sent again while
    // the daemon may still answer; its late answer and outcome are taken, and the message ends
    // as a sent one does, out of the store (the daemon keeps the server's copy).
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.scriptReply(QStringLiteral("sendMail"), ScriptedReply::fresh().replyDelay(3 * CallTimeoutMs)));
    startServer();
    QMailTransmitAction action;
    QSignalSpy failed(&action, SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode)));
    action.transmitMessages(account);
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrTimeout);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).value<QMailMessageIdList>(), QMailMessageIdList{outgoing});
    QCOMPARE(failed.first().at(1).value<QMailServiceAction::Status::ErrorCode>(), QMailServiceAction::Status::ErrTimeout);
    QVERIFY(inOutbox(outgoing));

    // A transmission meanwhile does not send it a second time.
    QMailTransmitAction again;
    again.transmitMessages(account);
    QVERIFY(waitForEnd(again));
    QCOMPARE(again.activity(), QMailServiceAction::Successful);

    // The daemon takes the request only when it answers; until then there is nothing to complete.
    bool completed = false;
    QTRY_VERIFY_WITH_TIMEOUT(completed || (completed = daemon.completeRequest(1, 200)), EndBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!QMailStore::instance()->messageMetaData(outgoing).id().isValid(), EndBoundMs);
    QCOMPARE(QMailStore::instance()->countMessages(QMailMessageKey::id(outgoing)), 0);
    ZEL_COMPARE_CALLS(daemon, (QStringList{QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(outgoing.toULongLong())}));
}

void tst_Faults::unansweredCancellation()
{
    // The daemon hangs just as the client cancels: the cancellation waits only for the limit.
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(5)));
    QVERIFY(daemon.scriptReply(QStringLiteral("abortRequest"), ScriptedReply::noReply()));
    startServer();

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    action.cancelOperation();
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrCancel);
    QVERIFY(inOutbox(outgoing));
    QCOMPARE(callNames(), (QStringList{QStringLiteral("folderSync"), QStringLiteral("abortRequest")}));
    nextActionWorks(FolderList);
}

void tst_Faults::unansweredLivenessCheck()
{
    // At the end of its estimate the waiting timer asks whether the request lives; a daemon
    // that does not answer is taken for one that has gone, and the action has timed out. The
    // daemon's count, just short of the total, brings that end on the second tick.
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.scriptReply(QStringLiteral("isRequestAlive"), ScriptedReply::noReply()));
    startServer();
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 999));

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, QMailServiceAction::Status::ErrTimeout);
    QVERIFY(inOutbox(outgoing));
    QCOMPARE(callNames(), (QStringList{QStringLiteral("folderSync"), QStringLiteral("isRequestAlive")}));
    nextActionWorks(FolderList);
}

void tst_Faults::daemonKilled_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("synchronisation") << Sync;
    QTest::newRow("message download") << MessageDownload;
    QTest::newRow("part download") << PartDownload;
    QTest::newRow("send") << Send;
    QTest::newRow("search") << Search;
}

void tst_Faults::daemonKilled()
{
    QFETCH(Operation, operation);
    QVERIFY(daemon.setAutoCompletion(false));
    startServer();

    std::unique_ptr<QMailServiceAction> action = start(operation);
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action->activity(), QMailServiceAction::InProgress);
    // The daemon holds the message now, and it stays in the Outbox until its outcome.
    QVERIFY(inOutbox(outgoing));
    daemon.kill();

    QVERIFY(waitForEnd(*action));
    QCOMPARE(action->activity(), QMailServiceAction::Failed);
    QCOMPARE(action->status().errorCode, QMailServiceAction::Status::ErrConfiguration);
    // A send whose outcome never came: the message is to be sent again.
    QVERIFY(inOutbox(outgoing));

    QVERIFY(daemon.start());
    nextActionWorks(operation);
}

void tst_Faults::daemonKilledDuringTheAutomaticSend()
{
    // The daemon starts synchronising the account by itself, which has the plugin send the
    // waiting message with no action of QMF's, and dies before the send's outcome. Nobody
    // hears of the failure, but the message is to be sent again, and is.
    QVERIFY(daemon.setAutoCompletion(false));
    startServer();
    QMailMessageService *service = server->service(account);
    QSignalSpy arrived(server.get(), SIGNAL(actionArrived(QMailServiceAction*)));
    QSignalSpy status(service, SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy completed(service, SIGNAL(actionCompleted(bool)));
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, 100));
    QVERIFY(daemon.emitSyncStarted(account.toULongLong()));
    const QString sendOutgoing =
        QStringLiteral("sendMail(%1, %2)").arg(account.toULongLong()).arg(outgoing.toULongLong());
    QVERIFY(daemon.waitForCalls(1));
    QCOMPARE(daemon.calls(), QStringList{sendOutgoing});
    QVERIFY(inOutbox(outgoing));

    // It never announces the end, and its sync information said it was synchronising.
    daemon.kill();
    QVERIFY(daemon.start());
    QVERIFY(daemon.roundTrip());
    QVERIFY(inOutbox(outgoing));
    QVERIFY(!(QMailStore::instance()->messageMetaData(outgoing).status() & QMailMessage::Sent));
    QCOMPARE(arrived.count(), 0);
    QCOMPARE(status.count(), 0);
    QCOMPARE(completed.count(), 0);

    // The lost send holds the message no longer: the next transmission sends it.
    nextActionWorks(Send);
    QVERIFY(daemon.calls().contains(sendOutgoing));
}

void tst_Faults::strayCompletions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("duplicated") << "duplicated";
    QTest::newRow("unknown identifier") << "unknown";
    QTest::newRow("flooded, 10000") << "flood";
    QTest::newRow("forged by another sender") << "forged";
}

void tst_Faults::strayCompletions()
{
    QFETCH(QString, kind);
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(7)));
    startServer();
    const qulonglong number = account.toULongLong();

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);

    if (kind == QLatin1String("unknown")) {
        QVERIFY(daemon.emitRequestCompleted(401, number, 8));
    } else if (kind == QLatin1String("flood")) {
        for (int i = 0; i < 10000; ++i)
            QVERIFY(daemon.emitRequestCompleted(401, number, 1000 + i));
    } else if (kind == QLatin1String("forged")) {
        // The daemon's signal, but sent by someone else on the bus.
        QDBusMessage forged = QDBusMessage::createSignal(QLatin1String(Activesync::DaemonObjectPath),
                                                         QLatin1String(Activesync::DaemonInterfaceName),
                                                         QStringLiteral("requestCompleted"));
        forged << 401 << QVariant::fromValue(number) << 7;
        QVERIFY(QDBusConnection::sessionBus().send(forged));
    }
    if (kind != QLatin1String("duplicated")) {
        // Still waiting: a round trip to the daemon has passed every signal sent before it.
        QVERIFY(daemon.clearCalls());
        QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    }

    QVERIFY(daemon.completeRequest(7, 200));
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);

    if (kind == QLatin1String("duplicated")) {
        // The same completion again, now a failure, while the next action waits for its own.
        QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::id(8)));
        QMailRetrievalAction next;
        next.retrieveFolderList(account, QMailFolderId());
        QVERIFY(daemon.waitForCalls(2));
        QTRY_COMPARE(next.activity(), QMailServiceAction::InProgress);
        QVERIFY(daemon.emitRequestCompleted(401, number, 7));
        QVERIFY(daemon.emitRequestCompleted(401, number, 7));
        QVERIFY(daemon.clearCalls());
        QCOMPARE(next.activity(), QMailServiceAction::InProgress);
        QVERIFY(daemon.completeRequest(8, 200));
        QVERIFY(waitForEnd(next));
        QCOMPARE(next.activity(), QMailServiceAction::Successful);
    }
    QVERIFY(inOutbox(outgoing));
    nextActionWorks(FolderList);
}

void tst_Faults::progressStream_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<uint>>("reported"); // the percentages the action shows, in order

    auto values = [](std::initializer_list<qint32> list) {
        QByteArray bytes;
        for (qint32 value : list)
            bytes.append(reinterpret_cast<const char *>(&value), sizeof(value));
        return bytes;
    };
    const QByteArray half = values({50});
    // Twelve bytes of text (three values, none a percentage), then a percentage that shows the
    // stream was read on.
    QTest::newRow("garbage") << QList<QByteArray>{QByteArrayLiteral("garbage!!!!!"), values({99})}
                             << QList<uint>{99};
    QTest::newRow("partial values") << QList<QByteArray>{half.left(3), half.mid(3) + values({60}).left(1)}
                                    << QList<uint>{50};
    QTest::newRow("out of range")
        << QList<QByteArray>{values({101}), values({-1}), values({2147483647}), values({30})} << QList<uint>{30};
    QTest::newRow("early close after a value") << QList<QByteArray>{values({20}) + values({40}).left(2)}
                                               << QList<uint>{20};
    QTest::newRow("early close before anything") << QList<QByteArray>{} << QList<uint>{};
}

void tst_Faults::progressStream()
{
    QFETCH(QList<QByteArray>, writes);
    QVERIFY(daemon.setAutoCompletion(false));
    QVERIFY(daemon.scriptReply(QStringLiteral("downloadAttachment"), ScriptedReply::id(3)));
    startServer();

    QMailRetrievalAction action;
    QList<uint> shown;
    QVERIFY(connect(&action, &QMailServiceAction::progressChanged, this, [&shown](uint value, uint total) {
        if (total == 100)
            shown.append(value);
    }));
    action.retrieveMessagePart(QMailMessagePart::Location(QStringLiteral("%1-1.2").arg(received.toULongLong())));
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);

    // The daemon's own stream is replaced by one written by hand; the request stays open.
    int connection = -1;
    QVERIFY(daemon.notifierConnect(partPath(), &connection));
    for (const QByteArray &bytes : qAsConst(writes))
        QVERIFY(daemon.notifierWrite(connection, bytes));
    // What the plugin reports is the sign that it has read this far.
    QFETCH(QList<uint>, reported);
    QTRY_COMPARE_WITH_TIMEOUT(shown, reported, EndBoundMs);
    QVERIFY(daemon.notifierClose(connection));
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);

    QVERIFY(daemon.completeRequest(3, 200));
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    QCOMPARE(shown, reported);
    QVERIFY(inOutbox(outgoing));
    nextActionWorks(PartDownload);
}

void tst_Faults::syncInformation_data()
{
    QTest::addColumn<QByteArray>("planted"); // bytes under the segment key, empty for none
    QTest::addColumn<bool>("foreignBus");
    QTest::addColumn<int>("daemonProgress"); // what the daemon itself publishes
    QTest::addColumn<uint>("firstTick");     // the progress shown after the first tick, of 1000

    using SyncInfoSegment::Header;
    Header header = SyncInfoSegment::emptyHeader();
    header.count = 1;
    QByteArray corrupt(SyncInfoSegment::Size, '\0');
    Header broken = header;
    broken.count = 0xffffffffu;
    corrupt.replace(0, int(sizeof(broken)), rawBytes(broken));
    QByteArray foreign(SyncInfoSegment::Size, '\0');
    Header otherBus = header;
    otherBus.bus ^= 1;
    foreign.replace(0, int(sizeof(otherBus)), rawBytes(otherBus));

    // Whatever lies under the key, the daemon's own count (300) is found and taken.
    QTest::newRow("corrupt segment under the key") << corrupt << false << 300 << 301u;
    QTest::newRow("another session's segment") << foreign << true << 300 << 301u;
    QTest::newRow("garbage") << QByteArray(SyncInfoSegment::Size, '\x5a') << false << 300 << 301u;
    // Counts outside the progress scale are not taken; the service counts on by itself.
    QTest::newRow("progress at the largest int") << QByteArray() << false << 2147483647 << 1u;
    QTest::newRow("progress above the total") << QByteArray() << false << 5000 << 1u;
    QTest::newRow("negative progress") << QByteArray() << false << -5 << 1u;
}

void tst_Faults::syncInformation()
{
    QFETCH(QByteArray, planted);
    QFETCH(bool, foreignBus);
    QFETCH(int, daemonProgress);

    // The foreign record claims this very account, far ahead; it must not be believed.
    if (foreignBus) {
        const SyncInfoSegment::Record record{account.toULongLong(), 2, 999};
        planted.replace(int(sizeof(SyncInfoSegment::Header)), int(sizeof(record)), rawBytes(record));
    }
    int id = -1;
    void *address = nullptr;
    if (!planted.isEmpty()) {
        id = ::shmget(key_t(SyncInfoShmReader::segmentKey()), size_t(planted.size()), IPC_CREAT | IPC_EXCL | 0600);
        QVERIFY(id != -1);
        address = ::shmat(id, nullptr, 0);
        QVERIFY(address != reinterpret_cast<void *>(-1));
        std::memcpy(address, planted.constData(), size_t(planted.size()));
    }
    const auto removePlanted = qScopeGuard([id, address] {
        if (id == -1)
            return;
        ::shmdt(address);
        ::shmctl(id, IPC_RMID, nullptr);
    });

    QVERIFY(daemon.setAutoCompletion(false));
    startServer();
    QMailMessageService *service = server->service(account);
    QSignalSpy progress(service, SIGNAL(progressChanged(uint,uint)));
    // Published before the action starts, so the first tick finds it however slowly this machine
    // runs.
    QVERIFY(daemon.setSyncInfo(account.toULongLong(), 2, daemonProgress));

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(daemon.waitForCalls(1));
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    // The first tick of the waiting timer reads the sync information.
    QTRY_VERIFY_WITH_TIMEOUT(progress.count() >= 2, EndBoundMs);
    QTEST(progress.at(1).at(0).toUInt(), "firstTick");
    QCOMPARE(progress.at(1).at(1).toUInt(), 1000u);

    QVERIFY(daemon.completeRequest(1, 200));
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    for (const QList<QVariant> &report : qAsConst(progress))
        QVERIFY(report.at(0).toUInt() <= report.at(1).toUInt());
    QVERIFY(inOutbox(outgoing));
    nextActionWorks(FolderList);
}

void tst_Faults::badCallTimeoutSetting_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("missing") << QString();
    QTest::newRow("not a number") << "soon";
    QTest::newRow("zero") << "0";
    QTest::newRow("beyond int") << "99999999999";
}

void tst_Faults::badCallTimeoutSetting()
{
    QFETCH(QString, stored);
    // A fresh account without a usable value waits D-Bus's own 25 s: a daemon that is busy
    // for longer than a few seconds is still heard, and its work is not failed.
    QMailStore::instance()->clearContent();
    createAccount(stored);
    QVERIFY(daemon.scriptReply(QStringLiteral("folderSync"), ScriptedReply::fresh().replyDelay(BusyDaemonMs)));
    startServer();

    QMailRetrievalAction action;
    action.retrieveFolderList(account, QMailFolderId());
    QVERIFY(waitForEnd(action));
    QCOMPARE(action.activity(), QMailServiceAction::Successful);
    QVERIFY(inOutbox(outgoing));
    QCOMPARE(callNames(), QStringList{QStringLiteral("folderSync")});
    nextActionWorks(FolderList);
}

QTEST_GUILESS_MAIN(tst_Faults)
#include "tst_faults.moc"
