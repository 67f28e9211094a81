/*
 * Tests MessageServer together with the client actions of QMF, with a scriptable service in place
 * of a real mail service. Each test adds accounts to the store, lets the server make their
 * services, starts actions as a client would, and then emits by hand the signals that a service
 * would send. Requests and reports travel through the event loop, so the tests poll with QTRY
 * macros for what must happen, and run processEvents before they check that something did not. The
 * service's list of calls shows what reached it and in which order. The last tests cover the
 * service configuration, which needs no action.
 */
#include "accountaction.h"

#include <messageserver.h>
#include <qmailmessageservice.h>
#include <qmailserviceaction.h>
#include <qmailserviceconfiguration.h>
#include <qmailstore.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The directory that holds only the scriptable "testservice" plugin (see testplugin/).
#ifndef TESTSERVICE_PLUGIN_DIR
#error "TESTSERVICE_PLUGIN_DIR must name the test plugin's directory"
#endif

typedef QMailServiceAction::Status Status;

// Lets a service type be a column of test data, since Qt Test keeps the values of a row by their
// meta-type.
Q_DECLARE_METATYPE(QMailServiceConfiguration::ServiceType)

namespace {

// Both the key of the test plugin and the service name written into the accounts; the two must
// agree for the server to find the plugin for an account.
const QString testService = QStringLiteral("testservice");

// A protocol request's payload holding a number: the value itself in the Qt 5 generation, a map
// with it under "value" in the current line.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
QVariantMap payload(int number)
{
    return QVariantMap{{QStringLiteral("value"), number}};
}
// Undoes payload(), so that a test can compare the number without knowing which generation it is
// built for.
int payloadNumber(const QVariant &data)
{
    return data.toMap().value(QStringLiteral("value")).toInt();
}
#else
QVariant payload(int number)
{
    return QVariant(number);
}
int payloadNumber(const QVariant &data)
{
    return data.toInt();
}
#endif

// Collected by the message handler and checked in cleanup; init empties it, so that one test's
// warnings do not fail the next.
QStringList connectWarnings;
// The handler that was installed before ours. Each message still goes on to it, which keeps the
// log complete and QTest::ignoreMessage working.
QtMessageHandler previousHandler = nullptr;

// A failed string-based connect only warns; here it fails the test function.
void failOnConnectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QObject::connect:")))
        connectWarnings.append(message);
    previousHandler(type, context, message);
}

// Adds an account with a single configured service and returns its id. A null service type leaves
// the key "servicetype" out altogether, which differs from writing an empty one. When the store
// refuses, qFatal ends the whole run, since no test could go on without its account.
QMailAccountId addAccount(const QString &serviceName = testService, const QString &serviceType = QStringLiteral("source-sink"),
                          bool enabled = true)
{
    QMailAccount account;
    account.setName(QStringLiteral("account"));
    account.setMessageType(QMailMessage::Email);
    account.setStatus(QMailAccount::Enabled, enabled);
    QMailAccountConfiguration config;
    config.addServiceConfiguration(serviceName);
    if (!serviceType.isNull())
        config.serviceConfiguration(serviceName).setValue(QStringLiteral("servicetype"), serviceType);
    if (!QMailStore::instance()->addAccount(&account, &config))
        qFatal("cannot add an account");
    return account.id();
}

// Adds a new top-level folder at each call, also when the account has one of the same name
// already.
QMailFolderId addFolder(const QMailAccountId &account)
{
    QMailFolder folder(QStringLiteral("Inbox"), QMailFolderId(), account);
    if (!QMailStore::instance()->addFolder(&folder))
        qFatal("cannot add a folder");
    return folder.id();
}

// dontSend: a null text leaves the custom field absent.
QMailMessageId addMessage(const QMailAccountId &account, quint64 status = 0, const QString &dontSend = QString(),
                          const QString &subject = QString())
{
    // Meta data is enough here: the tests look at ids, status bits and the subject, so no body is
    // stored.
    QMailMessageMetaData message;
    message.setMessageType(QMailMessage::Email);
    message.setParentAccountId(account);
    // Each message gets a folder of its own, so a folder that the test adds itself stays empty.
    message.setParentFolderId(addFolder(account));
    message.setStatus(status);
    message.setSubject(subject);
    if (!dontSend.isNull())
        message.setCustomField(QStringLiteral("dontSend"), dontSend);
    if (!QMailStore::instance()->addMessage(&message))
        qFatal("cannot add a message");
    return message.id();
}

// Takes the first argument of each recorded activityChanged signal, in the order of emission. The
// result is a list of numbers, so that a whole history can be compared at once with activityList
// or a literal list.
QList<int> activities(const QSignalSpy &spy)
{
    QList<int> result;
    for (const QList<QVariant> &arguments : spy)
        result.append(arguments.at(0).value<QMailServiceAction::Activity>());
    return result;
}

// The full history of a request that was started and then ended. An action that ends while it
// still waits in the queue never shows InProgress and would not match.
QList<int> activityList(QMailServiceAction::Activity last)
{
    return QList<int>{QMailServiceAction::Pending, QMailServiceAction::InProgress, last};
}

// Pairs with activityEntry: a test that notes both kinds of signal in one list can check their
// order.
QString statusEntry(Status::ErrorCode code, const QString &text)
{
    return QStringLiteral("status %1 %2").arg(int(code)).arg(text);
}

// How the test service records the source call of startAccountAction.
QString accountActionCall(const QMailAccountId &account)
{
    // The zeros are the folder id and the minimum: the request names no folder and asks for no
    // particular number of messages.
    return QStringLiteral("retrieveMessageList %1 0 0").arg(account.toULongLong());
}

// How the test service records a cancelOperation call.
QString cancelCall(Status::ErrorCode code, const QString &text)
{
    // Must follow the wording in TestService::cancelOperation, since whole lines are compared. For
    // ErrCancel, which is 1030, and the text "Cancelled by user" it gives "cancelOperation 1030
    // Cancelled by user".
    return QStringLiteral("cancelOperation %1 %2").arg(int(code)).arg(text);
}

QString activityEntry(QMailServiceAction::Activity activity)
{
    return QStringLiteral("activity %1").arg(int(activity));
}

// Activity and error code in one string, so that a single comparison shows that neither has moved.
QString actionState(const QMailServiceAction &action)
{
    return QStringLiteral("%1, error %2").arg(activityEntry(action.activity())).arg(int(action.status().errorCode));
}

// The encoding helpers are protected; a subclass is the only way to reach them.
class ConfigurationCodec : public QMailServiceConfiguration
{
public:
    using QMailServiceConfiguration::decodeValue;
    using QMailServiceConfiguration::encodeValue;
};

// The client calls that requestReachesSource can make; its data rows pick one, and its switch
// turns the value into the call. All and SynchronizeAll have rows in the Qt 5 generation alone.
enum Request {
    FolderList,
    MessageList,
    MessageLists,
    Messages,
    MessagePart,
    MessageRange,
    MessagePartRange,
    AccountMessageList,
    All,
    Export,
    SynchronizeAll,
    OnlineFlag,
    OnlineDelete,
    Protocol
};

} // namespace

// Needed for the column of this type, and placed outside the unnamed namespace because the macro
// specialises a template of the global one.
Q_DECLARE_METATYPE(Request)

class tst_MessageServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, and init and cleanup around each test function and each of
    // its data rows. A slot whose name ends in _data supplies the rows of the test it is named
    // after.
    void initTestCase();
    void init();
    void cleanup();

    void pluginLoading();
    void serviceCreation_data();
    void serviceCreation();
    void servicesFollowTheStore();
    void addedService();

    void requestReachesSource_data();
    void requestReachesSource();
    void retrievalCallsOfThisLine();
    void localStorageNeverReachesSource_data();
    void localStorageNeverReachesSource();
    void synchronizeRunsThreeSteps();
    void failingSynchronizeStepFailsTheAction_data();
    void failingSynchronizeStepFailsTheAction();
    void cancelBetweenSynchronizeSteps();
    void outcome_data();
    void outcome();
    void relaysStatusAndProgress();
    void updateStatusFillsInTheText_data();
    void updateStatusFillsInTheText();
    void standardTextsAndDecorations_data();
    void standardTextsAndDecorations();
    void reportsReachActionAfterEmission_data();
    void reportsReachActionAfterEmission();
    void invalidRequests_data();
    void invalidRequests();
    void noMessageServer();
    void secondRequestOnRunningActionRefused();

    void actionsRunOneAtATime();
    void oneActionPerProcess();
    void serverProcessHasOnePlace();
    void sharedIdEndsTheOtherAction();
    void completionWithoutActionIsDropped();
    void lateCompletionStaysWithFailedAction();
    void cancelRunning_data();
    void cancelRunning();
    void cancelQueued();
    void destroyedActionIsNotCancelled_data();
    void destroyedActionIsNotCancelled();
    void timeout();
    void reportsRestartTheTimeout_data();
    void reportsRestartTheTimeout();
    void removeBusyService_data();
    void removeBusyService();

    void transmitSelection_data();
    void transmitSelection();
    void transmittedMessagesMarkedSent();
    void transmittedWithoutSourceOnlyLeaveTheOutbox();
    void sentMessagesFlaggedAtSource();
    void protocolAction();
    void onlineStorageRunsSourceDefaults_data();
    void onlineStorageRunsSourceDefaults();

    void remoteSearch_data();
    void remoteSearch();
    void cancelRemoteSearch();
    void localSearch();

    void serviceTypeKeys_data();
    void serviceTypeKeys();
    void serviceConfigurationView();
    void encodeDecode_data();
    void encodeDecode();
    void decodeEmptyIsNull();

private:
    // Null when the account has no service. The pointer goes stale when the server removes the
    // service or replaces it after a timeout, so the tests ask again or hold a QPointer.
    QMailMessageService *service(const QMailAccountId &account) const;
    QStringList calls(const QMailAccountId &account) const;
    void complete(const QMailAccountId &account, bool success) const;
    // A client's transmission of the account's outbox in which the sink reports `message` sent;
    // true once the transmit action has succeeded.
    bool transmitOne(const QMailAccountId &account, const QMailMessageId &message);

    // Made anew for each test and each data row, so that no queue, service or timeout setting
    // carries over.
    std::unique_ptr<MessageServer> m_server;
};

void tst_MessageServer::initTestCase()
{
    // Stays installed for the whole run; cleanup judges what it has gathered after each test.
    previousHandler = qInstallMessageHandler(failOnConnectWarnings);
}

// Gives each test an empty store and a new server that has loaded the test plugin and nothing
// else. No service exists yet: a test either calls createServices or waits for the server to
// follow the store's signals.
void tst_MessageServer::init()
{
    // Done while no server exists, cleanup having deleted the last one, so that no server reacts
    // to the accounts going away.
    QMailStore::instance()->clearContent();
    connectWarnings.clear();
    m_server.reset(new MessageServer);
    QCOMPARE(m_server->loadPlugins(QStringLiteral(TESTSERVICE_PLUGIN_DIR)), 1);
}

void tst_MessageServer::cleanup()
{
    // Deleted before the check, so that a warning raised while the server and its services are
    // torn down counts as well.
    m_server.reset();
    QVERIFY2(connectWarnings.isEmpty(), qPrintable(connectWarnings.join(QLatin1Char('\n'))));
}

QMailMessageService *tst_MessageServer::service(const QMailAccountId &account) const
{
    return m_server->service(account);
}

QStringList tst_MessageServer::calls(const QMailAccountId &account) const
{
    // An account without a service gives an empty list, just like a service that was never called.
    // QTRY_COMPARE can therefore poll this also while a service is still to come.
    QMailMessageService *accountService = service(account);
    return accountService ? accountService->property("calls").toStringList() : QStringList();
}

// Plays the service's part at the end of a request. The account must have a service, since the
// pointer is used unchecked. The client's action does not change before the event loop has run.
void tst_MessageServer::complete(const QMailAccountId &account, bool success) const
{
    emit service(account)->actionCompleted(success);
}

bool tst_MessageServer::transmitOne(const QMailAccountId &account, const QMailMessageId &message)
{
    // Lives only in this function, so the action is gone when the caller goes on; what the server
    // does afterwards about the sent message is no longer the client's affair.
    QMailTransmitAction transmit;
    transmit.transmitMessages(account);
    // The sink's signal must fall into a running request, or the server could not tell which
    // action it belongs to.
    if (!QTest::qWaitFor([&transmit] { return transmit.activity() == QMailServiceAction::InProgress; }))
        return false;
    // Comes before the completion, as the server has to know the sent messages by the time the
    // transmission is over.
    emit service(account)->sink().messagesTransmitted(QMailMessageIdList{message});
    complete(account, true);
    return QTest::qWaitFor([&transmit] { return transmit.activity() == QMailServiceAction::Successful; });
}

// init has loaded the plugin already, so this test starts from the state that a first loadPlugins
// leaves behind, and then checks what further calls add.
void tst_MessageServer::pluginLoading()
{
    QCOMPARE(m_server->pluginKeys(), QStringList(testService));
    QMailMessageServicePlugin *plugin = m_server->plugin(testService);
    // Stops the test here if the plugin is missing, before the pointer is used.
    QVERIFY(plugin);
    QCOMPARE(plugin->key(), testService);
    QVERIFY(!m_server->plugin(QStringLiteral("other")));

    // A key that is loaded already is not loaded again; a directory without plugins adds none.
    QCOMPARE(m_server->loadPlugins(QStringLiteral(TESTSERVICE_PLUGIN_DIR)), 0);
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    QCOMPARE(m_server->loadPlugins(empty.path()), 0);
    QCOMPARE(m_server->pluginKeys(), QStringList(testService));
}

// An account gets a service when it is enabled, its service type is source, sink or both, and a
// loaded plugin has the service's key. The rows that expect none break one of these conditions
// each.
void tst_MessageServer::serviceCreation_data()
{
    QTest::addColumn<QString>("serviceName");
    QTest::addColumn<QString>("serviceType");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("created");

    QTest::newRow("enabled source") << testService << "source" << true << true;
    QTest::newRow("enabled sink") << testService << "sink" << true << true;
    QTest::newRow("enabled source-sink") << testService << "source-sink" << true << true;
    QTest::newRow("disabled account") << testService << "source-sink" << false << false;
    QTest::newRow("storage type") << testService << "storage" << true << false;
    // The null string makes addAccount leave the key out, so this row is about a missing type and
    // not about an unknown one.
    QTest::newRow("no service type") << testService << QString() << true << false;
    QTest::newRow("service of no loaded plugin") << "imap" << "source" << true << false;
}

// Calls createServices twice: the first call must make the service or leave it out as the row
// says, the second must change nothing.
void tst_MessageServer::serviceCreation()
{
    QFETCH(QString, serviceName);
    QFETCH(QString, serviceType);
    QFETCH(bool, enabled);
    QFETCH(bool, created);

    const QMailAccountId account = addAccount(serviceName, serviceType, enabled);
    QSignalSpy spy(m_server.get(), SIGNAL(serviceCreated(QMailAccountId)));
    m_server->createServices();
    // Checked without a pass of the event loop: createServices has made the service and emitted
    // its signal by the time it returns.
    QCOMPARE(service(account) != nullptr, created);
    QCOMPARE(spy.count(), created ? 1 : 0);
    if (created) {
        QCOMPARE(spy.at(0).at(0).value<QMailAccountId>(), account);
        QCOMPARE(service(account)->accountId(), account);
    }

    // Accounts that have a service keep it; nothing is created twice.
    QMailMessageService *first = service(account);
    m_server->createServices();
    // In the rows without a service both sides are null, which shows that the second call made
    // none either.
    QCOMPARE(service(account), first);
    QCOMPARE(spy.count(), created ? 1 : 0);
}

// Never calls createServices: here the server must learn of new, changed and removed accounts from
// the store's signals, which is why the test waits for serviceCreated.
void tst_MessageServer::servicesFollowTheStore()
{
    QSignalSpy spy(m_server.get(), SIGNAL(serviceCreated(QMailAccountId)));
    // Added first, so that a service made for it by mistake would show up as an extra or a wrong
    // entry in the spy.
    const QMailAccountId disabled = addAccount(testService, QStringLiteral("source"), false);
    const QMailAccountId account = addAccount();
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<QMailAccountId>(), account);

    // Enabling an account later gives it its service.
    QMailAccount enabled = QMailStore::instance()->account(disabled);
    enabled.setStatus(QMailAccount::Enabled, true);
    QVERIFY(QMailStore::instance()->updateAccount(&enabled));
    QVERIFY(spy.wait());
    // The second entry of the same spy; the first belongs to the account that was enabled from the
    // start.
    QCOMPARE(spy.at(1).at(0).value<QMailAccountId>(), disabled);

    // A QPointer turns null when the service is deleted, so the test can see the deletion without
    // touching a dead object.
    QPointer<QMailMessageService> removed = service(account);
    QVERIFY(QMailStore::instance()->removeAccount(account));
    QTRY_VERIFY(!removed);
    QVERIFY(!service(account));
    // Removing one account must leave the service of the other alone.
    QVERIFY(service(disabled));
}

// Covers services that the host hands to the server itself: the first is taken, while a second one
// for the same account and a null pointer are refused.
void tst_MessageServer::addedService()
{
    // Disabled, so that the store's signals make no service of their own for it.
    const QMailAccountId account = addAccount(testService, QStringLiteral("source"), false);
    // Made straight from the plugin, so the server knows nothing of it until addService.
    QMailMessageService *added = m_server->plugin(testService)->createService(account);
    QVERIFY(m_server->addService(added));
    QCOMPARE(service(account), added);
    // Kept in a unique_ptr because the server refuses it and the test has to delete it.
    std::unique_ptr<QMailMessageService> duplicate(m_server->plugin(testService)->createService(account));
    QVERIFY(!m_server->addService(duplicate.get()));
    QVERIFY(!m_server->addService(nullptr));

    QMailRetrievalAction action;
    // The account is disabled, yet its action runs: what counts for a request is that a service is
    // there.
    startAccountAction(action, account);
    QTRY_COMPARE(calls(account), QStringList(accountActionCall(account)));
    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
}

void tst_MessageServer::requestReachesSource_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("call");

    // %A, %F and %M stand for the account, folder and message of the request, %O for a message
    // of another account, %S and %U for the status bits Read and Important.
    QTest::newRow("retrieveFolderList") << FolderList << "retrieveFolderList %A %F false";
    QTest::newRow("retrieveMessageList") << MessageList << "retrieveMessageList %A %F 20";
    QTest::newRow("retrieveMessageLists") << MessageLists << "retrieveMessageLists %A %F 5";
    // The 2 is QMailRetrievalAction::Content as a number, since the test source records the
    // specification as an int.
    QTest::newRow("retrieveMessages goes to the message's account") << Messages << "retrieveMessages %M,%O 2";
    // A location is written as the message id, a dash and the place of the part, here part 1.2.
    QTest::newRow("retrieveMessagePart goes to the message's account") << MessagePart << "retrieveMessagePart %M-1.2";
    QTest::newRow("retrieveMessageRange goes to the message's account") << MessageRange
                                                                         << "retrieveMessageRange %M 1024";
    QTest::newRow("retrieveMessagePartRange goes to the message's account") << MessagePartRange
                                                                             << "retrieveMessagePartRange %M-2 512";
    QTest::newRow("retrieveMessageList of no folder") << AccountMessageList << "retrieveMessageList %A 0 0";
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("retrieveAll") << All << "retrieveAll %A";
#endif
    QTest::newRow("exportUpdates") << Export << "exportUpdates %A";
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("synchronizeAll reaches exportUpdates") << SynchronizeAll << "exportUpdates %A";
#endif
    QTest::newRow("online flagging goes to the message's account") << OnlineFlag << "flagMessages %M,%O %S %U";
    QTest::newRow("online deletion goes to the message's account") << OnlineDelete << "deleteMessages %M,%O";
    QTest::newRow("protocolRequest") << Protocol << "protocolRequest %A ping 7";
}

// Makes the client call of the row and follows it to its end: pending at once, one recorded call
// at the right account's source, in progress, then successful. The account must come out of the
// request itself, from the account id or from the first message named.
void tst_MessageServer::requestReachesSource()
{
    QFETCH(Request, request);
    QFETCH(QString, call);

    // Added before the account under test, so that a server which simply took the first account
    // would call the wrong service.
    const QMailAccountId other = addAccount();
    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QMailFolderId folder = addFolder(account);
    // Lies in a folder of its own and not in the one above, which is of no matter to the requests
    // that name a message.
    const QMailMessageId message = addMessage(account);
    // A message of another account after the first one: the first message decides.
    const QMailMessageId otherMessage = addMessage(other);

    std::unique_ptr<QMailServiceAction> action;
    if (request == Protocol)
        action.reset(new QMailProtocolAction);
    else if (request == OnlineFlag || request == OnlineDelete)
        action.reset(new QMailStorageAction);
    else
        action.reset(new QMailRetrievalAction);
    // One of these two casts, or both, give null, depending on the kind of action made above. Each
    // case below uses the pointer that fits its request.
    QMailRetrievalAction *retrieval = qobject_cast<QMailRetrievalAction *>(action.get());
    QMailStorageAction *storage = qobject_cast<QMailStorageAction *>(action.get());
    QSignalSpy activitySpy(action.get(), SIGNAL(activityChanged(QMailServiceAction::Activity)));

    switch (request) {
    case FolderList:
        retrieval->retrieveFolderList(account, folder, false);
        break;
    case MessageList:
        retrieval->retrieveMessageList(account, folder, 20);
        break;
    case MessageLists:
        retrieval->retrieveMessageLists(account, QMailFolderIdList{folder}, 5);
        break;
    case Messages:
        retrieval->retrieveMessages(QMailMessageIdList{message, otherMessage}, QMailRetrievalAction::Content);
        break;
    case MessagePart:
        retrieval->retrieveMessagePart(QMailMessagePart::Location(QStringLiteral("%1-1.2").arg(message.toULongLong())));
        break;
    case MessageRange:
        retrieval->retrieveMessageRange(message, 1024);
        break;
    case MessagePartRange:
        retrieval->retrieveMessagePartRange(
            QMailMessagePart::Location(QStringLiteral("%1-2").arg(message.toULongLong())), 512);
        break;
    case AccountMessageList:
        startAccountAction(*retrieval, account);
        break;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    case All:
        retrieval->retrieveAll(account);
        break;
    case SynchronizeAll:
        retrieval->synchronizeAll(account);
        break;
#else
    case All:
    case SynchronizeAll:
        // Client calls the current line no longer has; no row asks for them.
        QFAIL("no such client call");
#endif
    case Export:
        retrieval->exportUpdates(account);
        break;
    case OnlineFlag:
        storage->onlineFlagMessagesAndMoveToStandardFolder(QMailMessageIdList{message, otherMessage}, QMailMessage::Read,
                                                           QMailMessage::Important);
        break;
    case OnlineDelete:
        storage->onlineDeleteMessages(QMailMessageIdList{message, otherMessage});
        break;
    case Protocol:
        qobject_cast<QMailProtocolAction *>(action.get())->protocolRequest(account, QStringLiteral("ping"), payload(7));
        break;
    }

    // Pending at once; the service is reached only through the event loop.
    QCOMPARE(action->activity(), QMailServiceAction::Pending);
    // The one signal so far is the change to Pending, which the call made before it returned.
    QCOMPARE(activitySpy.count(), 1);
    QVERIFY(calls(account).isEmpty());

    // QFETCH made a local copy, so the row itself keeps its placeholders. With account 2 and
    // folder 1, "retrieveMessageList %A %F 20" becomes "retrieveMessageList 2 1 20".
    call.replace(QLatin1String("%A"), QString::number(account.toULongLong()));
    call.replace(QLatin1String("%F"), QString::number(folder.toULongLong()));
    call.replace(QLatin1String("%M"), QString::number(message.toULongLong()));
    call.replace(QLatin1String("%O"), QString::number(otherMessage.toULongLong()));
    call.replace(QLatin1String("%S"), QString::number(QMailMessage::Read));
    call.replace(QLatin1String("%U"), QString::number(QMailMessage::Important));
    QTRY_COMPARE(calls(account), QStringList(call));
    // QMF's default flagging and deletion (which the test source runs) complete by themselves.
    QTRY_VERIFY(activities(activitySpy).contains(QMailServiceAction::InProgress));
    // The message of the other account was in the list, but its service is not asked: the request
    // is not split by account.
    QVERIFY(calls(other).isEmpty());

    // For flagging and deletion this may come on top of the source's own completion. The history
    // below has a single end, so a second completion must not show at the client.
    complete(account, true);
    QTRY_COMPARE(action->activity(), QMailServiceAction::Successful);
    QCOMPARE(activities(activitySpy), activityList(QMailServiceAction::Successful));
    QCOMPARE(action->status().errorCode, Status::ErrNoError);
}

void tst_MessageServer::retrievalCallsOfThisLine()
{
    // A client looks slots up by name at run time too, so their absence is checked on the
    // meta-object and not only by what compiles.
    const QMetaObject &retrieval = QMailRetrievalAction::staticMetaObject;
    // indexOfMethod compares normalised signatures and gives -1 for a method that the meta-object
    // does not know.
    const int retrieveAll = retrieval.indexOfMethod("retrieveAll(QMailAccountId)");
    const int synchronizeAll = retrieval.indexOfMethod("synchronizeAll(QMailAccountId)");
    QVERIFY(retrieval.indexOfMethod("exportUpdates(QMailAccountId)") >= 0);
    QVERIFY(retrieval.indexOfMethod("synchronize(QMailAccountId,uint)") >= 0);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QVERIFY(retrieveAll >= 0);
    QVERIFY(synchronizeAll >= 0);
#else
    QCOMPARE(retrieveAll, -1);
    QCOMPARE(synchronizeAll, -1);
    QCOMPARE(retrieval.indexOfMethod("defaultMinimum()"), -1);
    // A plain static function in this generation: code can call it, although the lookup by name
    // just above finds nothing.
    QCOMPARE(QMailRetrievalAction::defaultMinimum(), 20u);
#endif
}

void tst_MessageServer::localStorageNeverReachesSource_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("removalRecords");

    // The last column counts removal records for the two messages of the test: deletion leaves one
    // for each, so 2, while discarding leaves none.
    QTest::newRow("flagMessages") << "flag" << false << 0;
    QTest::newRow("deleteMessages keeps removal records") << "delete" << true << 2;
    QTest::newRow("discardMessages keeps none") << "discard" << true << 0;
}

// Flagging, deleting and discarding on the local storage are carried out on the store by the
// server, without the account's service. The test checks both halves: the store has changed and
// the source was not called.
void tst_MessageServer::localStorageNeverReachesSource()
{
    QFETCH(QString, request);
    QFETCH(bool, removed);
    QFETCH(int, removalRecords);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    // Both messages start as Important, so the flag row can show one bit being cleared and another
    // being set in the same request.
    const QMailMessageId first = addMessage(account, QMailMessage::Important);
    const QMailMessageId second = addMessage(account, QMailMessage::Important);
    const QMailMessageIdList ids{first, second};
    QMailStore *store = QMailStore::instance();
    // Made after the messages were added, so what the spies see comes from the request.
    QSignalSpy updatedSpy(store, SIGNAL(messagesUpdated(QMailMessageIdList)));
    QSignalSpy removedSpy(store, SIGNAL(messagesRemoved(QMailMessageIdList)));

    QMailStorageAction action;
    QSignalSpy activitySpy(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy progressSpy(&action, SIGNAL(progressChanged(uint,uint)));
    if (request == QLatin1String("flag"))
        action.flagMessages(ids, QMailMessage::Read, QMailMessage::Important);
    else if (request == QLatin1String("delete"))
        action.deleteMessages(ids);
    else
        action.discardMessages(ids);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    QCOMPARE(activities(activitySpy), activityList(QMailServiceAction::Successful));
    // A single report covers the whole batch: two of two, not one report for each message.
    QCOMPARE(progressSpy.count(), 1);
    QCOMPARE(action.progress(), qMakePair(2u, 2u));

    // The key selects just the ids of this test, so the count is 0 after a removal and 2 after
    // flagging.
    QCOMPARE(store->countMessages(QMailMessageKey::id(ids)), removed ? 0 : 2);
    QCOMPARE(store->messageRemovalRecords(account).size(), removalRecords);
    if (removed) {
        QVERIFY(!removedSpy.isEmpty());
    } else {
        QVERIFY(!updatedSpy.isEmpty());
        for (const QMailMessageId &id : ids) {
            const quint64 status = store->messageMetaData(id).status();
            QVERIFY(status & QMailMessage::Read);
            QVERIFY(!(status & QMailMessage::Important));
        }
    }
    // Even a source that is idle never hears of it.
    QCoreApplication::processEvents();
    QVERIFY(calls(account).isEmpty());
}

// Follows synchronize through its three requests, with a status and a progress report in each, and
// checks that the client sees one action that goes back to Pending between the steps and succeeds
// once, at the end.
void tst_MessageServer::synchronizeRunsThreeSteps()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QString id = QString::number(account.toULongLong());

    QMailRetrievalAction action;
    QSignalSpy activitySpy(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    QSignalSpy statusSpy(&action, SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy progressSpy(&action, SIGNAL(progressChanged(uint,uint)));
    // The 25 is the minimum number of messages and shows up again in the third step,
    // retrieveMessageList.
    action.synchronize(account, 25);

    // Each step is a request of its own, sent when the one before has succeeded; the source's
    // synchronize is never called.
    const QStringList steps{"exportUpdates " + id, "retrieveFolderList " + id + " 0 true",
                            "retrieveMessageList " + id + " 0 25"};
    for (int step = 0; step < steps.size(); ++step) {
        // The list may hold the steps up to this one and no more. At step 1 that is mid(0, 2), the
        // first two calls: the third must not be sent early.
        QTRY_COMPARE(calls(account), steps.mid(0, step + 1));
        // Each step makes the action InProgress once more, so the count tells that this step has
        // started, where the activity alone could still be that of the step before.
        QTRY_COMPARE(activities(activitySpy).count(QMailServiceAction::InProgress), step + 1);
        emit service(account)->statusChanged(Status(Status::ErrNoError, QStringLiteral("step %1").arg(step), account,
                                                    QMailFolderId(), QMailMessageId()));
        emit service(account)->progressChanged(uint(step), 3);
        QTRY_COMPARE(statusSpy.count(), step + 1);
        QCOMPARE(action.status().text, QStringLiteral("step %1").arg(step));
        // Progress is reported as step 0, 1 and 2 of 3, so each report differs from the last and
        // is seen as a change.
        QTRY_COMPARE(action.progress(), qMakePair(uint(step), 3u));
        complete(account, true);
    }
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    QCOMPARE(progressSpy.count(), 3);
    // Seven changes: a pair of Pending and InProgress for each of the three steps, and one
    // Successful.
    QCOMPARE(activities(activitySpy),
             (QList<int>{QMailServiceAction::Pending, QMailServiceAction::InProgress, QMailServiceAction::Pending,
                         QMailServiceAction::InProgress, QMailServiceAction::Pending, QMailServiceAction::InProgress,
                         QMailServiceAction::Successful}));
    // Gives a fourth call the chance to arrive before the list is compared a last time.
    QCoreApplication::processEvents();
    QCOMPARE(calls(account), steps);
}

void tst_MessageServer::failingSynchronizeStepFailsTheAction_data()
{
    QTest::addColumn<int>("failingStep");
    QTest::addColumn<bool>("errorStatus");

    QTest::newRow("exportUpdates not implemented") << 0 << false;
    QTest::newRow("folder list reports an error") << 1 << true;
    QTest::newRow("message list completes unsuccessfully") << 2 << false;
}

// Lets the steps before the failing one succeed, makes that one fail in the way of the row, and
// checks that the whole action fails and the later steps are not sent.
void tst_MessageServer::failingSynchronizeStepFailsTheAction()
{
    QFETCH(int, failingStep);
    QFETCH(bool, errorStatus);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    // The first step runs QMF's default exportUpdates, which is not implemented.
    service(account)->setProperty("defaultExport", failingStep == 0);

    QMailRetrievalAction action;
    QSignalSpy activitySpy(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    action.synchronize(account, 0);
    // With failingStep 2, the first two calls are awaited and completed here, and the third is the
    // one that fails below.
    for (int step = 0; step < failingStep; ++step) {
        QTRY_COMPARE(calls(account).size(), step + 1);
        QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
        complete(account, true);
    }
    QTRY_COMPARE(calls(account).size(), failingStep + 1);
    // The error comes as a status before the unsuccessful completion, so it is the status that
    // gives the action its error code.
    if (errorStatus)
        QVERIFY(QMetaObject::invokeMethod(service(account), "report", Q_ARG(int, Status::ErrNoConnection),
                                          Q_ARG(QString, QStringLiteral("gone"))));
    // Step 0 needs no help: QMF's default exportUpdates ends the request by itself.
    if (failingStep > 0)
        complete(account, false);

    QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
    // An unsuccessful completion carries no reason, so without an error status the action fails
    // and still says ErrNoError.
    const Status::ErrorCode expected = failingStep == 0 ? Status::ErrNotImplemented
                                       : errorStatus    ? Status::ErrNoConnection
                                                        : Status::ErrNoError;
    QCOMPARE(action.status().errorCode, expected);
    // Two changes for each step that was started, Pending and InProgress, and one for the failure.
    // Failing at step 2 gives 2 * 3 + 1 = 7.
    QCOMPARE(activitySpy.count(), 2 * (failingStep + 1) + 1);
    QCOMPARE(activitySpy.last().at(0).value<QMailServiceAction::Activity>(), QMailServiceAction::Failed);
    // The steps after the failing one are never sent.
    QCoreApplication::processEvents();
    QCOMPARE(calls(account).size(), failingStep + 1);
}

void tst_MessageServer::cancelBetweenSynchronizeSteps()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();

    QMailRetrievalAction action;
    action.synchronize(account, 0);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    // The cancellation reaches the action after the first step's success and before the second
    // step reaches the server: nothing of it is at the server then, and the client ends it.
    complete(account, true);
    action.cancelOperation();
    QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, Status::ErrCancel);

    QCoreApplication::processEvents();
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    // The list also lacks a cancelOperation line: the service was not told, since no request of
    // this action was with it any more.
    QCOMPARE(calls(account), QStringList(QStringLiteral("exportUpdates %1").arg(account.toULongLong())));
}

// script names a dynamic property that is set on the service before the request; afterStart names
// what the service does once it has been called. defaultSlot makes the request exportUpdates,
// which the source then passes on to QMF's default.
void tst_MessageServer::outcome_data()
{
    QTest::addColumn<bool>("defaultSlot");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("afterStart");
    QTest::addColumn<QMailServiceAction::Activity>("activity");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("completed") << false << QString() << "complete" << QMailServiceAction::Successful
                               << int(Status::ErrNoError);
    QTest::newRow("completed unsuccessfully") << false << QString() << "fail" << QMailServiceAction::Failed
                                              << int(Status::ErrNoError);
    QTest::newRow("error status fails before completion") << false << QString() << "error"
                                                          << QMailServiceAction::Failed
                                                          << int(Status::ErrLoginFailed);
    QTest::newRow("socket error reports a system error") << false << QString() << "socket"
                                                         << QMailServiceAction::Failed
                                                         << int(Status::ErrSystemError);
    QTest::newRow("completed inside the call") << false << "completeInCall" << QString()
                                               << QMailServiceAction::Successful << int(Status::ErrNoError);
    QTest::newRow("slot refuses") << false << "refuse" << QString() << QMailServiceAction::Failed
                                  << int(Status::ErrNotImplemented);
    QTest::newRow("default slot is not implemented") << true << QString() << QString()
                                                     << QMailServiceAction::Failed
                                                     << int(Status::ErrNotImplemented);
}

// Each row brings one request to its end in a different way and then sends a further completion,
// which must leave activity, error code and history as they were.
void tst_MessageServer::outcome()
{
    QFETCH(bool, defaultSlot);
    QFETCH(QString, script);
    QFETCH(QString, afterStart);
    QFETCH(QMailServiceAction::Activity, activity);
    QFETCH(int, errorCode);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    if (!script.isEmpty())
        service(account)->setProperty(script.toLatin1().constData(), true);
    // Setting the property to false is the same as leaving it unset, since the source reads it
    // with toBool.
    service(account)->setProperty("defaultExport", defaultSlot);

    QMailRetrievalAction action;
    QSignalSpy activitySpy(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    if (defaultSlot)
        action.exportUpdates(account);
    else
        startAccountAction(action, account);
    // Waiting for the call first makes sure that the signals below belong to a running request.
    if (!defaultSlot)
        QTRY_COMPARE(calls(account).size(), 1);

    if (afterStart == QLatin1String("complete")) {
        complete(account, true);
    } else if (afterStart == QLatin1String("fail")) {
        complete(account, false);
    } else if (afterStart == QLatin1String("error")) {
        QVERIFY(QMetaObject::invokeMethod(service(account), "report", Q_ARG(int, Status::ErrLoginFailed),
                                          Q_ARG(QString, QStringLiteral("login"))));
    } else if (afterStart == QLatin1String("socket")) {
        // Goes through the overload of updateStatus that takes a plain int; the row expects it to
        // arrive as ErrSystemError.
        QVERIFY(QMetaObject::invokeMethod(service(account), "reportSocketError", Q_ARG(int, 0)));
    }
    QTRY_COMPARE(action.activity(), activity);
    QCOMPARE(int(action.status().errorCode), errorCode);

    // A completion that follows changes nothing, whether the service was still held or not.
    complete(account, true);
    QCoreApplication::processEvents();
    QCOMPARE(action.activity(), activity);
    QCOMPARE(int(action.status().errorCode), errorCode);
    // The history is the full one even when the slot refuses or is not implemented: the action is
    // InProgress for a moment before it fails.
    QCOMPARE(activities(activitySpy), activityList(activity));
}

// Reports without an error must reach the client's action and leave it running, and must stop
// reaching it once the action has ended.
void tst_MessageServer::relaysStatusAndProgress()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    QMailRetrievalAction action;
    QSignalSpy statusSpy(&action, SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy progressSpy(&action, SIGNAL(progressChanged(uint,uint)));
    startAccountAction(action, account);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);

    emit service(account)->statusChanged(Status(Status::ErrNoError, QStringLiteral("working"), account,
                                                QMailFolderId(), QMailMessageId()));
    // The report takes a pass of the event loop, so the count is polled rather than compared at
    // once.
    QTRY_COMPARE(statusSpy.count(), 1);
    QCOMPARE(action.status().text, QStringLiteral("working"));
    QCOMPARE(action.status().accountId, account);
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);

    emit service(account)->progressChanged(3, 10);
    QTRY_COMPARE(progressSpy.count(), 1);
    QCOMPARE(progressSpy.at(0).at(0).toUInt(), 3u);
    QCOMPARE(progressSpy.at(0).at(1).toUInt(), 10u);
    QCOMPARE(action.progress(), qMakePair(3u, 10u));

    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    // Success does not wipe the last status, so a client can still read its text.
    QCOMPARE(action.status().text, QStringLiteral("working"));

    // Signals of a service that runs no action reach nobody.
    emit service(account)->progressChanged(5, 10);
    QCoreApplication::processEvents();
    // The report of 5 of 10 did not arrive: with no request running, the server has no action to
    // give it to.
    QCOMPARE(progressSpy.count(), 1);
}

void tst_MessageServer::updateStatusFillsInTheText_data()
{
    // viaUpdateStatus chooses between the service's updateStatus and a bare signal. "seen" is the
    // text expected in the service's own signal and in the client's action alike.
    QTest::addColumn<bool>("viaUpdateStatus");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("seen");

    QTest::newRow("cancel") << true << int(Status::ErrCancel) << "" << "Operation cancelled.";
    QTest::newRow("configuration, null text")
        << true << int(Status::ErrConfiguration) << QString() << "Unable to use account due to invalid configuration.";
    QTest::newRow("login") << true << int(Status::ErrLoginFailed) << "" << "Login failed - check user name and password.";
    QTest::newRow("a text of the service's own")
        << true << int(Status::ErrConfiguration) << "no server address"
        << "no server address\n[Unable to use account due to invalid configuration.]";
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The current line has words for the codes that the Qt 5 generation left without.
    QTest::newRow("internal server error") << true << int(Status::ErrInternalServer) << "" << "Internal server error.";
    QTest::newRow("own text, internal state reset")
        << true << int(Status::ErrInternalStateReset) << "reset" << "reset\n[Internal state was reset.]";
    QTest::newRow("untrusted certificates") << true << int(Status::ErrUntrustedCertificates) << ""
                                            << "Untrusted certificate.";
    QTest::newRow("no SSL support") << true << int(Status::ErrNoSslSupport) << "" << "SSL is not supported.";
#else
    QTest::newRow("a code without a standard text") << true << int(Status::ErrInternalServer) << "" << "<Error 1027>";
    QTest::newRow("own text, code without a standard text")
        << true << int(Status::ErrInternalStateReset) << "reset" << "reset\n<Error 1041>";
#endif
    // Only errors get words: a report of progress without a text stays without.
    QTest::newRow("success") << true << int(Status::ErrNoError) << "" << "";
    // The server adds nothing: a status the service emits itself arrives as it was sent.
    QTest::newRow("emitted without updateStatus") << false << int(Status::ErrLoginFailed) << "" << "";
    QTest::newRow("own text emitted without updateStatus")
        << false << int(Status::ErrLoginFailed) << "no such user" << "no such user";
}

// Compares the text at two places, in the signal the service emits and in the status the client
// receives, to show that the words are added in the service and passed on unchanged by the server.
void tst_MessageServer::updateStatusFillsInTheText()
{
    QFETCH(bool, viaUpdateStatus);
    QFETCH(int, code);
    QFETCH(QString, reported);
    QFETCH(QString, seen);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    QMailRetrievalAction action;
    startAccountAction(action, account);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);

    // Installed once the action runs, so that the report below is the single entry.
    QSignalSpy emitted(service(account), SIGNAL(statusChanged(QMailServiceAction::Status)));
    QSignalSpy statuses(&action, SIGNAL(statusChanged(QMailServiceAction::Status)));
    if (viaUpdateStatus) {
        QVERIFY(QMetaObject::invokeMethod(service(account), "report", Q_ARG(int, code), Q_ARG(QString, reported)));
    } else {
        emit service(account)->statusChanged(
            Status(Status::ErrorCode(code), reported, account, QMailFolderId(), QMailMessageId()));
    }
    // The service's own signal already carries the text that the client sees.
    QCOMPARE(emitted.count(), 1);
    QCOMPARE(emitted.first().at(0).value<Status>().text, seen);
    // An error status ends the action at the client; ErrNoError is mere news and leaves it
    // InProgress.
    const bool failure = code != int(Status::ErrNoError);
    QTRY_COMPARE(action.activity(), failure ? QMailServiceAction::Failed : QMailServiceAction::InProgress);
    QTRY_VERIFY(!statuses.isEmpty());
    const Status shown = statuses.last().at(0).value<Status>();
    QCOMPARE(int(shown.errorCode), code);
    QCOMPARE(shown.text, seen);
    QCOMPARE(shown.accountId, account);
    // Needed after an error too: the failed request keeps hold of the service until a completion
    // comes.
    complete(account, !failure);
    if (!failure)
        QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
}

// Lists the standard text of each code and how it joins the service's own words: most go behind in
// brackets, some in front or not at all, and codes without a text go by their number.
void tst_MessageServer::standardTextsAndDecorations_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<QString>("seen");

    // QMF's table: an empty text becomes the code's text, the service's own words keep theirs
    // and gain the code's in brackets.
    const struct
    {
        // Used for the names of two rows, with ", no text" and ", own text" added.
        const char *name;
        Status::ErrorCode code;
        const char *text;
    } plain[] = {
        {"not implemented", Status::ErrNotImplemented, "This function is not currently supported."},
        {"framework fault", Status::ErrFrameworkFault, "Framework error occurred."},
        {"login failed", Status::ErrLoginFailed, "Login failed - check user name and password."},
        {"cancel", Status::ErrCancel, "Operation cancelled."},
        {"nonexistent message", Status::ErrNonexistentMessage, "Message deleted from server."},
        {"no connection", Status::ErrNoConnection, "Cannot determine the connection to transmit message on."},
        {"connection in use", Status::ErrConnectionInUse, "Outgoing connection already in use by another operation."},
        {"connection not ready", Status::ErrConnectionNotReady, "Outgoing connection is not ready to transmit message."},
        {"configuration", Status::ErrConfiguration, "Unable to use account due to invalid configuration."},
        {"invalid address", Status::ErrInvalidAddress, "Message origin or recipient addresses are not correctly formatted."},
        {"invalid data", Status::ErrInvalidData, "Configured service unable to handle supplied data."},
        {"timeout", Status::ErrTimeout, "Configured service failed to perform action within a reasonable period of time."},
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        {"internal server error", Status::ErrInternalServer, "Internal server error."},
        {"internal state reset", Status::ErrInternalStateReset, "Internal state was reset."},
        {"no SSL support", Status::ErrNoSslSupport, "SSL is not supported."},
        {"untrusted certificates", Status::ErrUntrustedCertificates, "Untrusted certificate."},
#endif
    };
    // Each entry makes two rows. For the cancel entry these expect "Operation cancelled." for no
    // text, and "it broke", a line break and "[Operation cancelled.]" for the text "it broke".
    for (const auto &entry : plain) {
        const QString text = QLatin1String(entry.text);
        QTest::addRow("%s, no text", entry.name) << int(entry.code) << QString() << text;
        QTest::addRow("%s, own text", entry.name) << int(entry.code) << "it broke" << "it broke\n[" + text + "]";
    }

    // Listed without a text: the service's words go through alone, never as a bare number.
    QTest::newRow("system error, no text") << int(Status::ErrSystemError) << QString() << QString();
    QTest::newRow("system error, own text") << int(Status::ErrSystemError) << "disk on fire" << "disk on fire";
    // Here the standard text goes in front and the service's words follow it, so without any words
    // the result ends in a colon and a space.
    QTest::newRow("unknown response, no text")
        << int(Status::ErrUnknownResponse) << QString() << "Unexpected response from server: ";
    QTest::newRow("unknown response, own text")
        << int(Status::ErrUnknownResponse) << "HTTP 418" << "Unexpected response from server: HTTP 418";

    // Comes last in both rows, after the closing bracket and on a line of its own.
    const QString drafts = QStringLiteral("\nUnable to send; message moved to Drafts folder");
    QTest::newRow("enqueue failed, no text")
        << int(Status::ErrEnqueueFailed) << QString() << "Unable to queue message for transmission." + drafts;
    QTest::newRow("enqueue failed, own text")
        << int(Status::ErrEnqueueFailed) << "outbox" << "outbox\n[Unable to queue message for transmission.]" + drafts;

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The leading space is part of the text, as it follows directly on the full stop or the
    // bracket before it.
    const QString full = QStringLiteral(" Storage for messages is full. Some new messages could not be retrieved.");
#else
    // What the storage says of its last write: nothing, since this suite's store writes well.
    const QString full = QStringLiteral(" ");
#endif
    // In the Qt 5 generation the expected text therefore ends in a single space, which an edit
    // must not trim.
    QTest::newRow("file system full, no text") << int(Status::ErrFileSystemFull) << QString() << "Mail check failed." + full;
    QTest::newRow("file system full, own text")
        << int(Status::ErrFileSystemFull) << "no room" << "no room\n[Mail check failed.]" + full;

    // Codes the table does not list go by their number, after the service's words.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTest::newRow("internal server error, no text") << int(Status::ErrInternalServer) << QString() << "<Error 1027>";
    QTest::newRow("internal server error, own text")
        << int(Status::ErrInternalServer) << "boom" << "boom\n<Error 1027>";
    QTest::newRow("internal state reset, no text") << int(Status::ErrInternalStateReset) << QString() << "<Error 1041>";
#endif
    // 30 names no code in either line and lies within the range of both enumerations.
    QTest::newRow("a number no code has, no text") << 30 << QString() << "<Error 30>";
    QTest::newRow("a number no code has, own text") << 30 << "odd" << "odd\n<Error 30>";

    // Success is no reason for extra words: the text goes through as it is, and a missing one
    // stays missing.
    QTest::newRow("no error keeps its text") << int(Status::ErrNoError) << "working" << "working";
    QTest::newRow("no error, no text") << int(Status::ErrNoError) << QString() << QString();
}

// Needs no action and no event loop: the words are added inside the service's report, so its own
// signal is all there is to look at.
void tst_MessageServer::standardTextsAndDecorations()
{
    QFETCH(int, code);
    QFETCH(QString, reported);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    QSignalSpy emitted(service(account), SIGNAL(statusChanged(QMailServiceAction::Status)));
    // Caller and service share a thread, so the slot runs within this call and the spy can be read
    // straight after it.
    QVERIFY(QMetaObject::invokeMethod(service(account), "report", Q_ARG(int, code), Q_ARG(QString, reported)));
    QCOMPARE(emitted.count(), 1);
    const Status status = emitted.first().at(0).value<Status>();
    QCOMPARE(int(status.errorCode), code);
    // QTEST compares with the column of that name, which is why "seen" is not fetched above.
    QTEST(status.text, "seen");
    QCOMPARE(status.accountId, account);
}

// "changes" holds what the client's action must signal, in this order: first the status with its
// text, then the activity.
void tst_MessageServer::reportsReachActionAfterEmission_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("changes");

    QTest::newRow("error status")
        << "error"
        << QStringList{statusEntry(Status::ErrLoginFailed, QStringLiteral("login\n[Login failed - check user name and password.]")),
                       activityEntry(QMailServiceAction::Failed)};
    QTest::newRow("cancellation reported from cancelOperation")
        << "cancel"
        << QStringList{statusEntry(Status::ErrCancel, QStringLiteral("cancelled by service\n[Operation cancelled.]")),
                       activityEntry(QMailServiceAction::Failed)};
    QTest::newRow("completion") << "complete" << QStringList{activityEntry(QMailServiceAction::Successful)};
}

// Two lists are filled: one with the action's state as seen from within the service's report, the
// other with what the action signals afterwards. The first must show the action unchanged, the
// second the changes of the row, each once.
void tst_MessageServer::reportsReachActionAfterEmission()
{
    QFETCH(QString, report);
    QFETCH(QStringList, changes);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    // Declared before the action, so that they outlive the slots that fill them.
    QStringList seenInReport;
    QStringList arrived;
    QMailRetrievalAction action;
    startAccountAction(action, account);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    // The state before the report, which is also what a look at the action during the report must
    // give.
    const QString running = actionState(action);

    // As over QMF's IPC, a service that looks at the client's action while it reports (a plugin
    // checks its own action right after reporting a cancellation) still sees it running. These
    // slots are connected after the server's, so they run once the server has handled the report;
    // the action is their context, since the service reports again from its destructor.
    QMailMessageService *reporter = service(account);
    QVERIFY(connect(reporter, QOverload<Status>::of(&QMailMessageService::statusChanged), &action,
                    [&seenInReport, &action]() { seenInReport.append(actionState(action)); }));
    QVERIFY(connect(reporter, QOverload<bool>::of(&QMailMessageService::actionCompleted), &action,
                    [&seenInReport, &action]() { seenInReport.append(actionState(action)); }));
    QVERIFY(connect(&action, &QMailServiceAction::statusChanged, &action,
                    [&arrived](const Status &status) { arrived.append(statusEntry(status.errorCode, status.text)); }));
    QVERIFY(connect(&action, &QMailServiceAction::activityChanged, &action,
                    [&arrived](QMailServiceAction::Activity activity) { arrived.append(activityEntry(activity)); }));

    if (report == QLatin1String("error")) {
        QVERIFY(QMetaObject::invokeMethod(reporter, "report", Q_ARG(int, Status::ErrLoginFailed),
                                          Q_ARG(QString, QStringLiteral("login"))));
        // No event loop has run since the report, so the action must not have signalled anything
        // yet.
        QVERIFY(arrived.isEmpty());
        QCOMPARE(actionState(action), running);
    } else if (report == QLatin1String("cancel")) {
        // The service reports inside the cancelOperation call that the server makes from the event
        // loop; only the slots above see that moment.
        action.cancelOperation();
    } else {
        complete(account, true);
        QVERIFY(arrived.isEmpty());
        QCOMPARE(actionState(action), running);
    }

    QTRY_COMPARE(arrived, changes);
    // One entry, since each row makes the service send a single signal: a status for the error and
    // the cancellation, a completion for the last.
    QCOMPARE(seenInReport, QStringList{running});
    QCoreApplication::processEvents();
    // Compared again after another pass of the event loop, to catch a change that arrives twice.
    QCOMPARE(arrived, changes);
}

void tst_MessageServer::invalidRequests_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("errorCode");

    QTest::newRow("flag no messages") << "flag" << int(Status::ErrInvalidData);
    QTest::newRow("delete no messages") << "delete" << int(Status::ErrInvalidData);
    QTest::newRow("retrieve no messages") << "retrieve" << int(Status::ErrInvalidData);
    QTest::newRow("unknown message") << "unknown message" << int(Status::ErrNonexistentMessage);
    // The account exists but is disabled, so createServices makes it no service and the request
    // has nowhere to go.
    QTest::newRow("account without service") << "disabled account" << int(Status::ErrFrameworkFault);
}

// Requests that cannot be carried out must still behave like others at the client: Pending at
// first, then Failed with a code that tells why.
void tst_MessageServer::invalidRequests()
{
    QFETCH(QString, request);
    QFETCH(int, errorCode);

    const QMailAccountId account = addAccount();
    const QMailAccountId disabled = addAccount(testService, QStringLiteral("source"), false);
    m_server->createServices();

    QMailStorageAction storage;
    QMailRetrievalAction retrieval;
    // The retrieval action serves most rows; the two that go to the storage action change the
    // pointer, so that the checks below fit both.
    QMailServiceAction *action = &retrieval;
    if (request == QLatin1String("flag")) {
        storage.flagMessages(QMailMessageIdList(), QMailMessage::Read, 0);
        action = &storage;
    } else if (request == QLatin1String("delete")) {
        storage.deleteMessages(QMailMessageIdList());
        action = &storage;
    } else if (request == QLatin1String("retrieve")) {
        retrieval.retrieveMessages(QMailMessageIdList());
    } else if (request == QLatin1String("unknown message")) {
        // This test adds no messages and the store was emptied before it, so no message has this
        // id.
        retrieval.retrieveMessageRange(QMailMessageId(999), 10);
    } else {
        startAccountAction(retrieval, disabled);
    }
    // The refusal is not given inside the call. A client can thus connect to the action's signals
    // after making the request and still hear of the failure.
    QCOMPARE(action->activity(), QMailServiceAction::Pending);
    QTRY_COMPARE(action->activity(), QMailServiceAction::Failed);
    QCOMPARE(int(action->status().errorCode), errorCode);
    QVERIFY(calls(account).isEmpty());
}

void tst_MessageServer::noMessageServer()
{
    const QMailAccountId account = addAccount();
    // Deletes the server while the account stays in the store. cleanup resets the pointer again,
    // which does nothing to a null one.
    m_server.reset();

    QMailRetrievalAction action;
    startAccountAction(action, account);
    QCOMPARE(action.activity(), QMailServiceAction::Pending);
    // The client must not hang in Pending when nobody is there to answer.
    QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
    QCOMPARE(action.status().errorCode, Status::ErrFrameworkFault);
}

// An action holds one request at a time: a second one is dropped with a warning and does not
// disturb the first.
void tst_MessageServer::secondRequestOnRunningActionRefused()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();

    QMailRetrievalAction action;
    startAccountAction(action, account);
    // Has to come before the call that warns. Qt Test fails the test if the message does not
    // appear, so this checks the warning as well.
    QTest::ignoreMessage(QtWarningMsg, "QMailRetrievalAction is still running; the new request is refused");
    action.exportUpdates(account);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    QCoreApplication::processEvents();
    // One line: the refused exportUpdates was neither sent nor kept for later.
    QCOMPARE(calls(account), QStringList(accountActionCall(account)));

    // Once it has ended, the action takes the next request.
    action.exportUpdates(account);
    QTRY_COMPARE(calls(account).size(), 2);
}

// Two actions on one account: the second stays Pending until the service has completed the first.
// The server's actionArrived signal is checked along the way.
void tst_MessageServer::actionsRunOneAtATime()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QString id = QString::number(account.toULongLong());
    // A host follows actions that it did not make from where they arrive, so each is announced
    // before it runs, also when it has to wait its turn.
    QList<QMailServiceAction *> arrived;
    QList<QMailServiceAction::Activity> activities;
    connect(m_server.get(), &MessageServer::actionArrived, this, [&](QMailServiceAction *action) {
        arrived.append(action);
        // Noted at the moment of arrival, since by the time of the comparison the first action is
        // already InProgress.
        activities.append(action->activity());
    });

    QMailRetrievalAction first;
    QMailRetrievalAction second;
    startAccountAction(first, account);
    second.exportUpdates(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::InProgress);
    // Lets the second request arrive, so that its Pending below means waiting and not merely being
    // under way.
    QCoreApplication::processEvents();
    QCOMPARE(second.activity(), QMailServiceAction::Pending);
    QCOMPARE(calls(account), QStringList{accountActionCall(account)});
    QCOMPARE(arrived, (QList<QMailServiceAction *>{&first, &second}));
    QCOMPARE(activities, (QList<QMailServiceAction::Activity>{QMailServiceAction::Pending, QMailServiceAction::Pending}));

    complete(account, true);
    QTRY_COMPARE(first.activity(), QMailServiceAction::Successful);
    QTRY_COMPARE(second.activity(), QMailServiceAction::InProgress);
    // The second call was made only after the first had been completed, in the order of the
    // requests.
    QCOMPARE(calls(account), (QStringList{accountActionCall(account), "exportUpdates " + id}));
    complete(account, true);
    QTRY_COMPARE(second.activity(), QMailServiceAction::Successful);
    // Announced once, when they arrived, not again when they start.
    QCOMPARE(arrived.size(), 2);
}

// The server gives each client process one place to run in, across accounts, and this test process
// counts as one client.
void tst_MessageServer::oneActionPerProcess()
{
    const QMailAccountId first = addAccount();
    const QMailAccountId second = addAccount();
    m_server->createServices();

    // Both come from this client process: the second account's waits although its service is idle.
    QMailRetrievalAction firstAction;
    QMailRetrievalAction secondAction;
    startAccountAction(firstAction, first);
    startAccountAction(secondAction, second);
    QTRY_COMPARE(firstAction.activity(), QMailServiceAction::InProgress);
    QCoreApplication::processEvents();
    QCOMPARE(secondAction.activity(), QMailServiceAction::Pending);
    QVERIFY(calls(second).isEmpty());

    // Completing the first account's action frees the client's place, and that starts the action
    // on the other account.
    complete(first, true);
    QTRY_COMPARE(secondAction.activity(), QMailServiceAction::InProgress);
    QCOMPARE(calls(second), QStringList{accountActionCall(second)});
    complete(second, true);
    QTRY_COMPARE(secondAction.activity(), QMailServiceAction::Successful);
}

// Requests made inside the server share one place just as those of a client process do. Three
// accounts keep the cases apart: one holds that place, one has the server's own flagging waiting
// for it, and one shows that the client's place is still free.
void tst_MessageServer::serverProcessHasOnePlace()
{
    const QMailAccountId sender = addAccount();
    const QMailAccountId busy = addAccount();
    const QMailAccountId other = addAccount();
    m_server->createServices();
    const QMailMessageId message = addMessage(sender, QMailMessage::Outbox);

    // An action made inside the server (its parent is a service's source) is the server
    // process's. Its first request shares its id with the server's first own request; a second
    // one does not, which keeps this test to the place alone.
    QMailRetrievalAction inside(&service(busy)->source());
    startAccountAction(inside, busy);
    QTRY_COMPARE(inside.activity(), QMailServiceAction::InProgress);
    complete(busy, true);
    QTRY_COMPARE(inside.activity(), QMailServiceAction::Successful);
    startAccountAction(inside, busy);
    QTRY_COMPARE(inside.activity(), QMailServiceAction::InProgress);

    // Leaves the server with a sent message to flag at the sender's source, as a request of its
    // own.
    QVERIFY(transmitOne(sender, message));

    // The server's flagging of the sent message waits for the place that the action inside the
    // server holds, whatever account that is for; and the sender's next action waits behind it.
    QMailRetrievalAction senderNext;
    startAccountAction(senderNext, sender);
    QMailRetrievalAction otherAction;
    startAccountAction(otherAction, other);
    // Runs because it comes from the client process, whose place is free; the action inside the
    // server does not count against it.
    QTRY_COMPARE(otherAction.activity(), QMailServiceAction::InProgress);
    QCoreApplication::processEvents();
    // The one call is the transmission itself; the flagging has not been sent.
    QCOMPARE(calls(sender).size(), 1);
    QCOMPARE(senderNext.activity(), QMailServiceAction::Pending);
    complete(other, true);
    QTRY_COMPARE(otherAction.activity(), QMailServiceAction::Successful);
    QCoreApplication::processEvents();
    // The client's place is free again, and still the sender's next action waits: it stands behind
    // the flagging in that account's queue.
    QCOMPARE(calls(sender).size(), 1);

    // The source's own flagging completes by itself; the sender's next action follows it.
    complete(busy, true);
    QTRY_COMPARE(inside.activity(), QMailServiceAction::Successful);
    QTRY_COMPARE(senderNext.activity(), QMailServiceAction::InProgress);
    // Three calls by now: the transmission, the flagging and the next action's request, in that
    // order.
    QCOMPARE(calls(sender).size(), 3);
    QVERIFY(calls(sender).at(1).startsWith(QLatin1String("flagMessages ")));
    QCOMPARE(calls(sender).at(2), accountActionCall(sender));
    complete(sender, true);
    QTRY_COMPARE(senderNext.activity(), QMailServiceAction::Successful);
}

// Shows what happens when two requests of the server process carry the same id: the end of one is
// taken for the end of the other.
void tst_MessageServer::sharedIdEndsTheOtherAction()
{
    const QMailAccountId sender = addAccount();
    const QMailAccountId busy = addAccount();
    m_server->createServices();
    const QMailMessageId message = addMessage(sender, QMailMessage::Outbox);

    // The first request made inside a new server and the server's first own request carry the
    // same id.
    QMailRetrievalAction inside(&service(busy)->source());
    startAccountAction(inside, busy);
    QTRY_COMPARE(inside.activity(), QMailServiceAction::InProgress);

    QVERIFY(transmitOne(sender, message));

    // Queued under the running action's id, the flagging overwrote its record: the server
    // process's place looks free, and the flagging runs beside it. Its completion (the source's
    // own, on the next pass) ends the other action, whose service has not completed anything.
    QTRY_COMPARE(calls(sender).size(), 2);
    QVERIFY(calls(sender).at(1).startsWith(QLatin1String("flagMessages ")));
    QTRY_COMPARE(inside.activity(), QMailServiceAction::Successful);
    // One line, so the busy service was not told to cancel either; its request simply goes on.
    QCOMPARE(calls(busy).size(), 1);
    // The service's own completion comes later and changes nothing.
    complete(busy, true);
    QCoreApplication::processEvents();
    QCOMPARE(inside.activity(), QMailServiceAction::Successful);
}

// A completion from an idle service must be dropped with a warning and must not end the action
// that comes next.
void tst_MessageServer::completionWithoutActionIsDropped()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();

    // The expected warning, announced before the signal that causes it.
    QTest::ignoreMessage(QtWarningMsg, "Would not determine server/action completing");
    complete(account, true);

    // Nothing of it is kept for the next action.
    QMailRetrievalAction action;
    startAccountAction(action, account);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    QCoreApplication::processEvents();
    // Had the early completion been kept, it would have ended this action on the pass of the event
    // loop just before.
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
}

// An error status fails the action at once, but the service may still be at work on it. Its place
// in the queue is given up only with the completion, which must then be counted for the failed
// action and not for the one that starts next.
void tst_MessageServer::lateCompletionStaysWithFailedAction()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();

    QMailRetrievalAction first;
    QMailRetrievalAction second;
    startAccountAction(first, account);
    second.exportUpdates(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::InProgress);

    QVERIFY(QMetaObject::invokeMethod(service(account), "report", Q_ARG(int, Status::ErrNoConnection),
                                      Q_ARG(QString, QStringLiteral("gone"))));
    QTRY_COMPARE(first.activity(), QMailServiceAction::Failed);
    QCOMPARE(first.status().errorCode, Status::ErrNoConnection);

    // The service is still busy with the failed action: the next one waits.
    QCoreApplication::processEvents();
    QCOMPARE(second.activity(), QMailServiceAction::Pending);
    // The queued exportUpdates has not been sent while the service still owes the completion.
    QCOMPARE(calls(account).size(), 1);

    // Ends the first request at the service; it releases the queue and brings the first action no
    // second end.
    complete(account, false);
    QTRY_COMPARE(second.activity(), QMailServiceAction::InProgress);
    QCoreApplication::processEvents();
    // Still running after another pass of the event loop, so the unsuccessful completion was not
    // taken for this action's.
    QCOMPARE(second.activity(), QMailServiceAction::InProgress);
    QCOMPARE(second.status().errorCode, Status::ErrNoError);
    QCOMPARE(first.status().errorCode, Status::ErrNoConnection);

    complete(account, true);
    QTRY_COMPARE(second.activity(), QMailServiceAction::Successful);
}

void tst_MessageServer::cancelRunning_data()
{
    QTest::addColumn<bool>("quietCancel");
    QTest::addColumn<QString>("text");

    // The service's own words come with the standard text in brackets, as updateStatus adds it. In
    // the quiet row the server ends the action itself and its words arrive bare.
    QTest::newRow("service reports the cancellation") << false << "cancelled by service\n[Operation cancelled.]";
    QTest::newRow("server ends a quiet cancellation") << true << "Cancelled by user";
}

// Cancels the action that has the service while another waits behind it. The first must fail with
// ErrCancel whether or not the service says anything, and the second must start without a
// completion.
void tst_MessageServer::cancelRunning()
{
    QFETCH(bool, quietCancel);
    QFETCH(QString, text);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    service(account)->setProperty("quietCancel", quietCancel);

    QMailRetrievalAction first;
    QMailRetrievalAction second;
    QSignalSpy activitySpy(&first, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    startAccountAction(first, account);
    second.exportUpdates(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::InProgress);

    first.cancelOperation();
    QTRY_COMPARE(first.activity(), QMailServiceAction::Failed);
    QCOMPARE(first.status().errorCode, Status::ErrCancel);
    QCOMPARE(first.status().text, text);
    // In both rows the service is told, with the server's code and text, even where it stays
    // silent afterwards.
    QVERIFY(calls(account).contains(cancelCall(Status::ErrCancel, QStringLiteral("Cancelled by user"))));
    // A single Failed at the end: the service's report and the server's own ending do not add up
    // to two.
    QCOMPARE(activities(activitySpy), activityList(QMailServiceAction::Failed));

    // Cancelling releases the service without a completion from it.
    QTRY_COMPARE(second.activity(), QMailServiceAction::InProgress);
}

// An action that still waits is taken out of the queue: it fails with ErrCancel, and the running
// one is left alone.
void tst_MessageServer::cancelQueued()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QString id = QString::number(account.toULongLong());

    QMailRetrievalAction first;
    QMailRetrievalAction second;
    startAccountAction(first, account);
    second.exportUpdates(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::InProgress);

    second.cancelOperation();
    QTRY_COMPARE(second.activity(), QMailServiceAction::Failed);
    QCOMPARE(second.status().errorCode, Status::ErrCancel);
    QCOMPARE(first.activity(), QMailServiceAction::InProgress);

    complete(account, true);
    QTRY_COMPARE(first.activity(), QMailServiceAction::Successful);
    QCoreApplication::processEvents();
    // The service has heard neither of a cancelOperation nor of the cancelled exportUpdates,
    // although its turn would have come.
    QCOMPARE(calls(account), QStringList{accountActionCall(account)});
}

void tst_MessageServer::destroyedActionIsNotCancelled_data()
{
    QTest::addColumn<bool>("running");

    QTest::newRow("while it runs") << true;
    QTest::newRow("while it waits in the queue") << false;
}

// Destroys either the running action or the one waiting behind it, and shows with a third action
// that both requests still go through the service in their order.
void tst_MessageServer::destroyedActionIsNotCancelled()
{
    QFETCH(bool, running);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QString id = QString::number(account.toULongLong());

    // Held by pointer so that one of them can be deleted in the middle of the test.
    std::unique_ptr<QMailRetrievalAction> first(new QMailRetrievalAction);
    std::unique_ptr<QMailRetrievalAction> second(new QMailRetrievalAction);
    QMailRetrievalAction third;
    startAccountAction(*first, account);
    second->exportUpdates(account);
    third.retrieveFolderList(account, QMailFolderId());
    QTRY_COMPARE(first->activity(), QMailServiceAction::InProgress);
    if (running)
        first.reset();
    else
        second.reset();

    // As in QMF's server, a destroyed action's requests run to their end: the service is not
    // cancelled, and the actions behind it wait.
    QCoreApplication::processEvents();
    QCOMPARE(third.activity(), QMailServiceAction::Pending);
    QCOMPARE(calls(account), QStringList{accountActionCall(account)});

    complete(account, true);
    // The second request follows the first in both rows, also where the second action no longer
    // exists to hear of it.
    QTRY_COMPARE(calls(account).size(), 2);
    QCOMPARE(calls(account).last(), "exportUpdates " + id);
    QCoreApplication::processEvents();
    // The third action is held back by a request whose owner may be gone, which proves that the
    // request was really carried out and not skipped.
    QCOMPARE(third.activity(), QMailServiceAction::Pending);
    complete(account, true);
    QTRY_COMPARE(third.activity(), QMailServiceAction::InProgress);
    complete(account, true);
    QTRY_COMPARE(third.activity(), QMailServiceAction::Successful);
    // No cancelOperation line appears in the list, so the deletion of an action was not turned
    // into a cancellation.
    QCOMPARE(calls(account), (QStringList{accountActionCall(account), "exportUpdates " + id, "retrieveFolderList " + id + " 0 true"}));
}
// A service that reports nothing for the set time is told to cancel, then deleted and made anew;
// its action fails with ErrTimeout and the waiting one goes to the new service.
void tst_MessageServer::timeout()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    // In milliseconds, and short because the test has to wait until it has passed.
    m_server->setActionTimeout(50);

    // What reached the service that timed out, read as its cancellation reports, before the
    // server deletes it.
    QPointer<QMailMessageService> timedOut(service(account));
    QStringList timedOutCalls;
    // TestService::cancelOperation adds its line before it reports, so the list copied here holds
    // the cancellation already.
    QVERIFY(connect(timedOut.data(), QOverload<QMailServiceAction::Status>::of(&QMailMessageService::statusChanged),
                    this, [&timedOut, &timedOutCalls] { timedOutCalls = timedOut->property("calls").toStringList(); }));
    QSignalSpy created(m_server.get(), SIGNAL(serviceCreated(QMailAccountId)));

    QMailRetrievalAction first;
    QMailRetrievalAction second;
    startAccountAction(first, account);
    second.exportUpdates(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::Failed);
    QCOMPARE(first.status().errorCode, Status::ErrTimeout);
    // Compares the beginning alone, because the service's report goes through updateStatus and may
    // gain the standard text behind it.
    QVERIFY2(first.status().text.startsWith(QStringLiteral("Request is not progressing")), qPrintable(first.status().text));
    QVERIFY(timedOutCalls.contains(cancelCall(Status::ErrTimeout, QStringLiteral("Request is not progressing"))));
    // The service is deleted and created anew; the queued action runs on the new one.
    QVERIFY(timedOut.isNull());
    // The spy was made after createServices, so its one entry is the replacement.
    QCOMPARE(created.count(), 1);
    QVERIFY(service(account));
    // Read from the new service, whose list started empty; the call can only be that of the queued
    // action.
    QTRY_VERIFY(calls(account).contains(QStringLiteral("exportUpdates %1").arg(account.toULongLong())));
}

// "progress" chooses which of the two reports the service sends; "failedFirst" sends an error
// status before it, so that the action has already failed at the client while the request goes on.
void tst_MessageServer::reportsRestartTheTimeout_data()
{
    QTest::addColumn<bool>("progress");

    QTest::addColumn<bool>("failedFirst");

    QTest::newRow("progress") << true << false;
    QTest::newRow("status") << false << false;
    // The request stays the service's current action after an error status: a transmission that
    // failed one message and goes on sending must not expire.
    QTest::newRow("progress after an error status") << true << true;
}

// One report in the middle of the request must move the deadline. A timer looks at the right
// moment whether the service was replaced; afterwards the silence must end in a timeout as usual.
void tst_MessageServer::reportsRestartTheTimeout()
{
    QFETCH(bool, progress);
    QFETCH(bool, failedFirst);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    // The report comes at 120 ms and the check at 240 ms. Without a restart the deadline would be
    // 200 ms, before the check; restarted by the report it is 320 ms, after it.
    const int timeout = 200;
    m_server->setActionTimeout(timeout);
    // The timeout deletes the service and creates it anew.
    QSignalSpy recreated(m_server.get(), SIGNAL(serviceCreated(QMailAccountId)));

    QMailRetrievalAction action;
    startAccountAction(action, account);
    QTRY_COMPARE(action.activity(), QMailServiceAction::InProgress);
    if (failedFirst) {
        emit service(account)->statusChanged(
            Status(Status::ErrInvalidAddress, QStringLiteral("one failed"), account, QMailFolderId(), QMailMessageId()));
        // Makes sure that the failure has arrived before the activity is noted below and the
        // timers start.
        QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
    }
    // What the action must still be at the check: InProgress, or Failed in the row that starts
    // with an error.
    const QMailServiceAction::Activity running = action.activity();

    // Timers of one thread fire in the order of their deadlines, however late the event loop
    // comes to them; so the checks below depend on no wall-clock margin. The report comes
    // 0.6 timeouts after the start and the check 0.6 timeouts after the report: past the first
    // deadline, before the restarted one.
    bool reported = false;
    // Starts as true, so that a check which never ran would fail the test.
    bool timedOutBeforeCheck = true;
    QTimer check;
    check.setSingleShot(true);
    // Coarse timers may be off by some per cent; the order of the deadlines relies on exact ones.
    check.setTimerType(Qt::PreciseTimer);
    check.setInterval(timeout * 6 / 10);
    QVERIFY(connect(&check, &QTimer::timeout, this,
                    [&recreated, &timedOutBeforeCheck]() { timedOutBeforeCheck = recreated.count() > 0; }));
    QTimer report;
    report.setSingleShot(true);
    report.setTimerType(Qt::PreciseTimer);
    QVERIFY(connect(&report, &QTimer::timeout, this, [this, account, progress, &reported, &check]() {
        if (progress)
            emit service(account)->progressChanged(1, 2);
        else
            emit service(account)->statusChanged(Status(Status::ErrNoError, QStringLiteral("working"), account,
                                                        QMailFolderId(), QMailMessageId()));
        // Started from within the report, so that its time counts from the same moment as the
        // restarted deadline.
        check.start();
        reported = true;
    }));
    report.start(timeout * 6 / 10);

    QTRY_VERIFY(reported);
    // A single-shot timer is inactive both before its start and after it has fired. "reported" is
    // set after the start, so here it can only mean that it has fired.
    QTRY_VERIFY(!check.isActive());
    QVERIFY(!timedOutBeforeCheck);
    QCOMPARE(action.activity(), running);

    // Without further reports it times out after all.
    QTRY_COMPARE(recreated.count(), 1);
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    // A timeout does not replace an earlier error: an action that failed for an invalid address
    // keeps that code.
    QCOMPARE(action.status().errorCode, failedFirst ? Status::ErrInvalidAddress : Status::ErrTimeout);
}

void tst_MessageServer::removeBusyService_data()
{
    QTest::addColumn<bool>("quietDestruction");
    QTest::addColumn<QString>("text");

    QTest::newRow("service reports the cancellation") << false << "service destroyed\n[Operation cancelled.]";
    // The placeholder stands for the account id, which is not known before the test has added the
    // account.
    QTest::newRow("server ends the action") << true << "The service of account %1 was removed";
}

// Removing a service ends what it was doing and what was waiting for it. If the service reports
// its cancellation while it is being destroyed, the client sees that text; otherwise the server
// supplies one.
void tst_MessageServer::removeBusyService()
{
    QFETCH(bool, quietDestruction);
    QFETCH(QString, text);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    service(account)->setProperty("quietDestruction", quietDestruction);

    QMailRetrievalAction first;
    QMailRetrievalAction second;
    startAccountAction(first, account);
    second.exportUpdates(account);
    QTRY_COMPARE(first.activity(), QMailServiceAction::InProgress);

    QPointer<QMailMessageService> removed = service(account);
    QVERIFY(m_server->removeService(account));
    // Deleted within the removeService call, without waiting for the event loop.
    QVERIFY(!removed);
    QVERIFY(!service(account));
    // A second removal finds nothing and says so.
    QVERIFY(!m_server->removeService(account));

    QTRY_COMPARE(first.activity(), QMailServiceAction::Failed);
    QCOMPARE(first.status().errorCode, Status::ErrCancel);
    // replace changes the string it is called on, hence the copy. The text of the first row has no
    // placeholder and stays as it is.
    QCOMPARE(first.status().text, QString(text).replace(QLatin1String("%1"), QString::number(account.toULongLong())));
    // The waiting action never reached the service, and it fails as well rather than waiting for a
    // service that may not come back.
    QTRY_COMPARE(second.activity(), QMailServiceAction::Failed);
    QCOMPARE(second.status().errorCode, Status::ErrCancel);
}

// A message is sent when it belongs to the account, is in the outbox, is not in the trash and has
// no custom field "dontSend" with the value "true". The rows change one of these at a time.
void tst_MessageServer::transmitSelection_data()
{
    QTest::addColumn<bool>("outbox");
    QTest::addColumn<bool>("trash");
    QTest::addColumn<QString>("dontSend");
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<bool>("selected");

    QTest::newRow("outbox") << true << false << QString() << false << true;
    QTest::newRow("outbox and trash") << true << true << QString() << false << false;
    QTest::newRow("dontSend false") << true << false << "false" << false << true;
    QTest::newRow("dontSend true") << true << false << "true" << false << false;
    // Only the exact word "true" holds a message back, so another text such as "yes" lets it go.
    QTest::newRow("dontSend other text") << true << false << "yes" << false << true;
    QTest::newRow("not in the outbox") << false << false << QString() << false << false;
    QTest::newRow("outbox of another account") << true << false << QString() << true << false;
}

// Adds one message as the row describes and looks at the ids that reach the sink.
void tst_MessageServer::transmitSelection()
{
    QFETCH(bool, outbox);
    QFETCH(bool, trash);
    QFETCH(QString, dontSend);
    QFETCH(bool, otherAccount);
    QFETCH(bool, selected);

    const QMailAccountId account = addAccount();
    const QMailAccountId other = addAccount();
    m_server->createServices();
    quint64 status = 0;
    if (outbox)
        status |= QMailMessage::Outbox;
    if (trash)
        status |= QMailMessage::Trash;
    // A null dontSend from the row reaches addMessage as null, which leaves the field out.
    const QMailMessageId message = addMessage(otherAccount ? other : account, status, dontSend);

    QMailTransmitAction action;
    action.transmitMessages(account);
    // Nothing selected still reaches the sink, with an empty list.
    const QString ids = selected ? QString::number(message.toULongLong()) : QString();
    // With nothing selected the line is "transmitMessages " with the space at its end, just as the
    // sink writes it.
    QTRY_COMPARE(calls(account), QStringList(QStringLiteral("transmitMessages ") + ids));
    QVERIFY(calls(other).isEmpty());
    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
}

// Follows one sent and one failed message. The sent one gets its new status bits in the store and
// the failed one stays in the outbox, while the client's action passes on both lists.
void tst_MessageServer::transmittedMessagesMarkedSent()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    // Carries Draft and LocalOnly besides Outbox, so that the test can see these two being cleared
    // with it.
    const QMailMessageId sent = addMessage(account, QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly);
    const QMailMessageId failed = addMessage(account, QMailMessage::Outbox);

    QMailTransmitAction action;
    QSignalSpy transmittedSpy(&action, SIGNAL(messagesTransmitted(QMailMessageIdList)));
    QSignalSpy failedSpy(&action,
                         SIGNAL(messagesFailedTransmission(QMailMessageIdList,QMailServiceAction::Status::ErrorCode)));
    action.transmitMessages(account);
    QTRY_COMPARE(calls(account).size(), 1);

    // The store is marked inside the sink's signal; only the client's signal waits for the event
    // loop.
    emit service(account)->sink().messagesTransmitted(QMailMessageIdList{sent});
    // Still zero, since no event loop has run, while the store just below has changed already.
    QCOMPARE(transmittedSpy.count(), 0);
    const quint64 sentStatus = QMailStore::instance()->messageMetaData(sent).status();
    QVERIFY(sentStatus & QMailMessage::Sent);
    QVERIFY(!(sentStatus & (QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly)));
    QTRY_COMPARE(transmittedSpy.count(), 1);
    QCOMPARE(transmittedSpy.at(0).at(0).value<QMailMessageIdList>(), QMailMessageIdList{sent});

    emit service(account)->sink().messagesFailedTransmission(QMailMessageIdList{failed}, Status::ErrInvalidAddress);
    QCOMPARE(failedSpy.count(), 0);
    QTRY_COMPARE(failedSpy.count(), 1);
    QCOMPARE(failedSpy.at(0).at(0).value<QMailMessageIdList>(), QMailMessageIdList{failed});
    // The reason for the failure must come through with the ids.
    QCOMPARE(failedSpy.at(0).at(1).value<Status::ErrorCode>(), Status::ErrInvalidAddress);
    const quint64 failedStatus = QMailStore::instance()->messageMetaData(failed).status();
    QVERIFY(failedStatus & QMailMessage::Outbox);
    QVERIFY(!(failedStatus & QMailMessage::Sent));

    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
}

// For an account that can only send, a sent message is marked Sent and leaves the outbox, but
// Draft and LocalOnly stay, and no flagging request follows.
void tst_MessageServer::transmittedWithoutSourceOnlyLeaveTheOutbox()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    // hasSource reads the property at each call, so it can be set after the service has been made.
    service(account)->setProperty("noSource", true);
    const quint64 kept = QMailMessage::Draft | QMailMessage::LocalOnly;
    const QMailMessageId sent = addMessage(account, QMailMessage::Outbox | kept);

    QMailTransmitAction action;
    action.transmitMessages(account);
    QTRY_COMPARE(calls(account).size(), 1);
    emit service(account)->sink().messagesTransmitted(QMailMessageIdList{sent});
    const quint64 status = QMailStore::instance()->messageMetaData(sent).status();
    QVERIFY(status & QMailMessage::Sent);
    QVERIFY(!(status & QMailMessage::Outbox));
    // Both bits must be left, so the masked status is compared with the whole mask.
    QCOMPARE(status & kept, kept);

    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    // No source, so no follow-up flagging either: the next transmission is the next call.
    addMessage(account, QMailMessage::Outbox);
    QMailTransmitAction next;
    next.transmitMessages(account);
    QTRY_COMPARE(calls(account).size(), 2);
    // A flagMessages line at this place would mean that the server had asked a source which the
    // account does not have.
    QVERIFY(calls(account).at(1).startsWith(QLatin1String("transmitMessages")));
    complete(account, true);
    QTRY_COMPARE(next.activity(), QMailServiceAction::Successful);
}

void tst_MessageServer::protocolAction()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();

    QMailProtocolAction action;
    QSignalSpy responseSpy(&action, &QMailProtocolAction::protocolResponse);
    action.protocolRequest(account, QStringLiteral("ping"), payload(7));
    QTRY_COMPARE(calls(account), QStringList(QStringLiteral("protocolRequest %1 ping 7").arg(account.toULongLong())));

    // The response is a signal of the source, not of the service; the server has to carry it to
    // the action that runs there.
    emit service(account)->source().protocolResponse(QStringLiteral("pong"), payload(42));
    QTRY_COMPARE(responseSpy.count(), 1);
    QCOMPARE(responseSpy.at(0).at(0).toString(), QStringLiteral("pong"));
    // The number sent back differs from the 7 of the request, so an echo of the request's own
    // payload would be noticed.
    QCOMPARE(payloadNumber(responseSpy.at(0).at(1)), 42);
    complete(account, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
}

// After a transmission the server asks the account's source to flag the sent messages there. Five
// messages show which ones it names: the plain ones, but not those marked TransmitFromExternal or
// HasUnresolvedReferences, nor the one that failed.
void tst_MessageServer::sentMessagesFlaggedAtSource()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QString id = QString::number(account.toULongLong());
    const QMailMessageId plain = addMessage(account, QMailMessage::Outbox);
    const QMailMessageId external = addMessage(account, QMailMessage::Outbox | QMailMessage::TransmitFromExternal);
    const QMailMessageId unresolved = addMessage(account, QMailMessage::Outbox | QMailMessage::HasUnresolvedReferences);
    const QMailMessageId second = addMessage(account, QMailMessage::Outbox);
    const QMailMessageId failed = addMessage(account, QMailMessage::Outbox);
    const QString transmitCall = QStringLiteral("transmitMessages %1,%2,%3,%4,%5")
                                     .arg(plain.toULongLong())
                                     .arg(external.toULongLong())
                                     .arg(unresolved.toULongLong())
                                     .arg(second.toULongLong())
                                     .arg(failed.toULongLong());
    // One request for both plain messages, although they are reported in separate signals. The
    // last two numbers are the bits to set and the bits to clear.
    const QString flagCall = QStringLiteral("flagMessages %1,%2 %3 %4")
                                 .arg(plain.toULongLong())
                                 .arg(second.toULongLong())
                                 .arg(QMailMessage::Sent)
                                 .arg(QMailMessage::Outbox | QMailMessage::Draft | QMailMessage::LocalOnly);

    QMailTransmitAction transmit;
    QMailRetrievalAction next;
    // A copy of the service's calls at the moment the transmit action succeeds, to prove that the
    // flagging had not been sent by then.
    QStringList callsAtTransmitEnd;
    QVERIFY(connect(&transmit, &QMailServiceAction::activityChanged, this,
                    [this, account, &callsAtTransmitEnd](QMailServiceAction::Activity activity) {
                        if (activity == QMailServiceAction::Successful)
                            callsAtTransmitEnd = calls(account);
                    }));
    transmit.transmitMessages(account);
    // Queued before the transmission ends, and still the flagging has to run ahead of it.
    startAccountAction(next, account);
    QTRY_COMPARE(calls(account), QStringList{transmitCall});
    QMailMessageSink &sink = service(account)->sink();
    emit sink.messagesTransmitted(QMailMessageIdList{plain, external, unresolved});
    // A second signal within the same transmission: its message must be added to those of the
    // first, not replace them.
    emit sink.messagesTransmitted(QMailMessageIdList{second});
    emit sink.messagesFailedTransmission(QMailMessageIdList{failed}, Status::ErrInvalidAddress);

    // The source hears of the sent messages only once the transmission is over, in a request of
    // the server's own that runs before the account's next action; the transmit action has ended
    // by then.
    QCoreApplication::processEvents();
    // Three signals have come and the event loop has run, but the source has not been called while
    // the transmission goes on.
    QCOMPARE(calls(account), QStringList{transmitCall});
    complete(account, true);
    QTRY_COMPARE(transmit.activity(), QMailServiceAction::Successful);
    QCOMPARE(callsAtTransmitEnd, QStringList{transmitCall});

    // The flagging completes by itself (QMF's default, which the test source runs); its
    // completion reaches no client action, and then the next action runs.
    QTRY_COMPARE(next.activity(), QMailServiceAction::InProgress);
    QCOMPARE(calls(account), (QStringList{transmitCall, flagCall, accountActionCall(account)}));
    // The flagging has completed on the same service meanwhile; the transmit action must not have
    // been ended or reopened by it.
    QCOMPARE(transmit.activity(), QMailServiceAction::Successful);
    const quint64 flagged = QMailStore::instance()->messageMetaData(second).status();
    QVERIFY(flagged & QMailMessage::Sent);
    QVERIFY(!(flagged & QMailMessage::Outbox));
    complete(account, true);
    QTRY_COMPARE(next.activity(), QMailServiceAction::Successful);
    // The failed message is still in the outbox, ready for another transmission.
    QVERIFY(QMailStore::instance()->messageMetaData(failed).status() & QMailMessage::Outbox);
}

void tst_MessageServer::onlineStorageRunsSourceDefaults_data()
{
    QTest::addColumn<bool>("deleteRequest");

    QTest::newRow("onlineFlagMessagesAndMoveToStandardFolder") << false;
    QTest::newRow("onlineDeleteMessages") << true;
}

// Without a completion from the test, both requests must succeed through QMF's default code, which
// the source runs after it has recorded the call.
void tst_MessageServer::onlineStorageRunsSourceDefaults()
{
    QFETCH(bool, deleteRequest);

    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QMailMessageId message = addMessage(account);

    QMailStorageAction action;
    if (deleteRequest)
        action.onlineDeleteMessages(QMailMessageIdList{message});
    else
        action.onlineFlagMessagesAndMoveToStandardFolder(QMailMessageIdList{message}, QMailMessage::Read, 0);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    // The change to the store below thus went through the source, unlike that of the local storage
    // requests.
    QCOMPARE(calls(account).size(), 1);

    QMailStore *store = QMailStore::instance();
    if (deleteRequest)
        QCOMPARE(store->countMessages(QMailMessageKey::id(message)), 0);
    else
        QVERIFY(store->messageMetaData(message).status() & QMailMessage::Read);
}

void tst_MessageServer::remoteSearch_data()
{
    QTest::addColumn<bool>("firstSucceeds");

    QTest::newRow("every source searched") << true;
    QTest::newRow("failure ends the search") << false;
}

// A remote search asks the sources one after the other. The next is asked when the one before has
// succeeded, and a failure ends the search without asking the rest.
void tst_MessageServer::remoteSearch()
{
    QFETCH(bool, firstSucceeds);

    const QMailAccountId first = addAccount();
    const QMailAccountId second = addAccount();
    m_server->createServices();
    // The server does not check matches against the search text, so any stored message can stand
    // for one.
    const QMailMessageId firstMatch = addMessage(first);
    const QMailMessageId secondMatch = addMessage(second);
    const QStringList searchCall{QStringLiteral("searchMessages needle")};

    QMailSearchAction action;
    QSignalSpy matchedSpy(&action, SIGNAL(messageIdsMatched(QMailMessageIdList)));
    action.searchMessages(QMailMessageKey(), QStringLiteral("needle"), QMailSearchAction::Remote);
    QTRY_COMPARE(calls(first), searchCall);
    // The second source is idle and is still not asked while the first one searches.
    QVERIFY(calls(second).isEmpty());

    emit service(first)->source().matchingMessageIds(QMailMessageIdList{firstMatch});
    QTRY_COMPARE(matchedSpy.count(), 1);
    complete(first, firstSucceeds);
    if (!firstSucceeds) {
        QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
        QCoreApplication::processEvents();
        QVERIFY(calls(second).isEmpty());
        // After a failure there is no second source to play, so the rest is for the succeeding
        // row.
        return;
    }

    // Whatever the first completion did to the action has arrived once the next source is asked.
    QTRY_COMPARE(calls(second), searchCall);
    // The first source's success is not the end of the search: the action must stay InProgress
    // until the last source is done.
    QCOMPARE(action.activity(), QMailServiceAction::InProgress);
    emit service(second)->source().matchingMessageIds(QMailMessageIdList{secondMatch});
    complete(second, true);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    // The matches of both sources add up in the action, in the order in which they were reported.
    QCOMPARE(action.matchingMessageIds(), (QMailMessageIdList{firstMatch, secondMatch}));
    QCOMPARE(matchedSpy.count(), 2);
}

// Cancels while the first of two sources is searching: the action fails, and the second source
// must never be asked.
void tst_MessageServer::cancelRemoteSearch()
{
    const QMailAccountId first = addAccount();
    const QMailAccountId second = addAccount();
    m_server->createServices();

    QMailSearchAction action;
    action.searchMessages(QMailMessageKey(), QStringLiteral("needle"), QMailSearchAction::Remote);
    QTRY_COMPARE(calls(first).size(), 1);

    // Cancelled at the service, as every other action is; the source's cancelSearch() is not
    // called, and the service's report of the cancellation ends the search.
    action.cancelOperation();
    QTRY_COMPARE(action.activity(), QMailServiceAction::Failed);
    // Two lines and no "cancelSearch" among them, since the source would have recorded that call
    // as well.
    QCOMPARE(calls(first), (QStringList{QStringLiteral("searchMessages needle"),
                                        cancelCall(Status::ErrCancel, QStringLiteral("Cancelled by user"))}));
    QCOMPARE(action.status().errorCode, Status::ErrCancel);
    QCOMPARE(action.status().text, QStringLiteral("cancelled by service\n[Operation cancelled.]"));

    // A completion the source still sends changes nothing, and later sources are not asked.
    complete(first, true);
    QCoreApplication::processEvents();
    QCOMPARE(action.activity(), QMailServiceAction::Failed);
    QVERIFY(calls(second).isEmpty());
}

// A local search is answered from the store: the action runs through the usual activities and
// finds the one message with the right subject, without a call to the service.
void tst_MessageServer::localSearch()
{
    const QMailAccountId account = addAccount();
    m_server->createServices();
    const QMailMessageId match = addMessage(account, 0, QString(), QStringLiteral("match"));
    // Must not be found; without it a search that returned every message would pass.
    addMessage(account, 0, QString(), QStringLiteral("other"));

    QMailSearchAction action;
    QSignalSpy activitySpy(&action, SIGNAL(activityChanged(QMailServiceAction::Activity)));
    action.searchMessages(QMailMessageKey::subject(QStringLiteral("match")), QString(), QMailSearchAction::Local);
    QTRY_COMPARE(action.activity(), QMailServiceAction::Successful);
    QCOMPARE(action.matchingMessageIds(), QMailMessageIdList{match});
    QCOMPARE(activities(activitySpy), activityList(QMailServiceAction::Successful));
    QVERIFY(calls(account).isEmpty());
}

// Pairs each service type with the word that is stored for it under "servicetype", the key that
// addAccount writes by hand.
void tst_MessageServer::serviceTypeKeys_data()
{
    QTest::addColumn<QMailServiceConfiguration::ServiceType>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("source") << QMailServiceConfiguration::Source << "source";
    QTest::newRow("sink") << QMailServiceConfiguration::Sink << "sink";
    QTest::newRow("source and sink") << QMailServiceConfiguration::SourceAndSink << "source-sink";
    QTest::newRow("storage") << QMailServiceConfiguration::Storage << "storage";
    QTest::newRow("unknown") << QMailServiceConfiguration::Unknown << "unknown";
}

// Writes the type through the view and reads the word from the configuration itself, then reads
// the type back, so both directions are covered.
void tst_MessageServer::serviceTypeKeys()
{
    QFETCH(QMailServiceConfiguration::ServiceType, type);
    QFETCH(QString, text);

    QMailAccountConfiguration config;
    config.addServiceConfiguration(testService);
    QMailServiceConfiguration view(&config, testService);
    view.setType(type);
    QCOMPARE(config.serviceConfiguration(testService).value(QStringLiteral("servicetype")), text);
    QCOMPARE(view.type(), type);
}

// The view keeps no values of its own: what is written through it is found in the configuration,
// and the other way round. The rest is about missing keys, empty values and a service that the
// configuration does not have.
void tst_MessageServer::serviceConfigurationView()
{
    QMailAccountConfiguration config;
    config.addServiceConfiguration(testService);
    QMailServiceConfiguration view(&config, testService);
    QVERIFY(view.isValid());
    QVERIFY(view.isEmpty());
    QCOMPARE(view.service(), testService);
    // No version has been written yet, and that reads as 0.
    QCOMPARE(view.version(), 0);
    view.setVersion(3);
    QCOMPARE(config.serviceConfiguration(testService).value(QStringLiteral("version")), QStringLiteral("3"));
    QCOMPARE(view.version(), 3);

    QCOMPARE(view.value(QStringLiteral("missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
    // A value that is present but empty counts as a value, so the fallback must not take its
    // place. The fallback is for missing keys alone.
    view.setValue(QStringLiteral("empty"), QString(""));
    QCOMPARE(view.value(QStringLiteral("empty"), QStringLiteral("fallback")), QString(""));

    // A view on a const configuration writes into the data it shares.
    const QMailAccountConfiguration &constConfig = config;
    QMailServiceConfiguration(constConfig, testService).setValue(QStringLiteral("key"), QStringLiteral("value"));
    QCOMPARE(config.serviceConfiguration(testService).value(QStringLiteral("key")), QStringLiteral("value"));

    // This service was never added. The view can still be made and asked, but it is invalid, empty
    // and of unknown type, and each value read is the fallback.
    QMailServiceConfiguration absent(&config, QStringLiteral("absent"));
    QVERIFY(!absent.isValid());
    QVERIFY(absent.isEmpty());
    QCOMPARE(absent.type(), QMailServiceConfiguration::Unknown);
    QCOMPARE(absent.value(QStringLiteral("key"), QStringLiteral("fallback")), QStringLiteral("fallback"));
}

// Values are stored as Base64 of their Latin-1 bytes, with line ends turned into CR LF and the
// output wrapped at 76 characters.
void tst_MessageServer::encodeDecode_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("ascii") << "secret" << "c2VjcmV0";
    QTest::newRow("line feed becomes CR LF") << "line one\nline two" << "bGluZSBvbmUNCmxpbmUgdHdv";
    // The line feed gets a carriage return of its own beside the one that is there, which makes
    // five bytes. Decoding takes just that one away, so the original comes back.
    QTest::newRow("carriage return kept") << "a\r\nb" << "YQ0NCmI=";
    // Eight characters give twelve of Base64 with one sign of padding, so eight bytes: one for
    // each character, not the two that UTF-8 would need for the umlauts.
    QTest::newRow("latin-1") << QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd") << "cORzc3f2cmQ=";
    // 60 bytes become 80 characters of Base64: a full line of 76, a line break and the remaining
    // 4.
    QTest::newRow("wrapped after 76 characters")
        << QString(60, QLatin1Char('a'))
        << "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh\r\nYWFh";
    // 114 bytes become 152 characters, two lines of exactly 76. The break stands between them, and
    // none follows the last line.
    QTest::newRow("two full lines") << QString(114, QLatin1Char('b'))
                                    << QString(QStringLiteral("YmJi").repeated(19) + "\r\n"
                                               + QStringLiteral("YmJi").repeated(19));
}

// Each row is checked both ways, so that the line ends and breaks added in encoding are known to
// disappear again in decoding.
void tst_MessageServer::encodeDecode()
{
    QFETCH(QString, plain);
    QFETCH(QString, encoded);

    QCOMPARE(ConfigurationCodec::encodeValue(plain), encoded);
    QCOMPARE(ConfigurationCodec::decodeValue(encoded), plain);
}

// Decoding makes no difference between a null and an empty text: both give a null string, not just
// an empty one.
void tst_MessageServer::decodeEmptyIsNull()
{
    QVERIFY(ConfigurationCodec::decodeValue(QString()).isNull());
    QVERIFY(ConfigurationCodec::decodeValue(QString("")).isNull());
    QVERIFY(ConfigurationCodec::encodeValue(QString()).isEmpty());
}

// Makes a main function with a QCoreApplication, which is enough for the event loop and needs no
// display. The include after it brings in the meta-object code for the Q_OBJECT class that is
// defined in this source file.
QTEST_GUILESS_MAIN(tst_MessageServer)
#include "tst_messageserver.moc"
