#include "hostsession.h"

#include "actionreporter.h"
#include "console.h"
#include "plainwords.h"

#include <messageserver.h>
#include <qmailmessage.h>
#include <qmailmessageservice.h>
#include <qmailstore.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <type_traits>
#include <utility>

namespace {

typedef QMailServiceAction::Status Status;

const QString serviceKey = QStringLiteral("zelmail");
// How long the host gives the plugin to react to a broadcast of the daemon, and the server to
// run its own follow-up of a transmission: both happen at once unless something is wrong.
constexpr int reactionTimeoutMs = 5000;
constexpr int pollIntervalMs = 5;

// QMF routes only the online forms of flagging and deletion to the message source; the plain
// forms change the local store alone. Builds against a client library without the online forms
// say so instead of pretending to reach the plugin.
template <typename Action, typename = void>
struct HasOnlineStorage : std::false_type
{
};
template <typename Action>
struct HasOnlineStorage<Action, std::void_t<decltype(std::declval<Action &>().onlineFlagMessagesAndMoveToStandardFolder(
                                                         QMailMessageIdList(), quint64(), quint64())),
                                            decltype(std::declval<Action &>().onlineDeleteMessages(QMailMessageIdList()))>>
    : std::true_type
{
};

template <typename Action>
bool onlineFlag(Action *action, const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask)
{
    if constexpr (HasOnlineStorage<Action>::value) {
        action->onlineFlagMessagesAndMoveToStandardFolder(ids, setMask, unsetMask);
        return true;
    } else {
        Q_UNUSED(action);
        Q_UNUSED(ids);
        Q_UNUSED(setMask);
        Q_UNUSED(unsetMask);
        return false;
    }
}

template <typename Action>
bool onlineDelete(Action *action, const QMailMessageIdList &ids)
{
    if constexpr (HasOnlineStorage<Action>::value) {
        action->onlineDeleteMessages(ids);
        return true;
    } else {
        Q_UNUSED(action);
        Q_UNUSED(ids);
        return false;
    }
}

// After a transmission QMF's server hands the sent messages back to the source, which takes
// them out of the store; only a build with the online storage calls routes like that.
constexpr bool serverFollowsTransmissions = HasOnlineStorage<QMailStorageAction>::value;

bool hasEnded(const QMailServiceAction *action)
{
    return action->activity() == QMailServiceAction::Successful || action->activity() == QMailServiceAction::Failed;
}

bool inStore(const QMailMessageId &id)
{
    return QMailStore::instance()->countMessages(QMailMessageKey::id(id)) > 0;
}

} // namespace

HostSession::HostSession(const Options &options, Console &console)
    : options(options)
    , console(console)
{
}

HostSession::~HostSession()
{
    // The services go first, while the daemon they talk to still answers.
    server.reset();
    daemon.stop();
}

void HostSession::say(const QString &text)
{
    console.line(text);
}

bool HostSession::setUp(QString *error)
{
    QString what;
    if (!daemon.ensure(options.daemon, &what, error))
        return false;
    say(what);

    server.reset(new MessageServer);
    server->setActionTimeout(options.actionTimeoutMs);
    server->loadPlugins();
    // Run from a build tree, the plugin sits beside the host's bin directory.
    if (!server->pluginKeys().contains(serviceKey))
        server->loadPlugins(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../plugins/messageservices")));
    if (!server->pluginKeys().contains(serviceKey)) {
        *error = QStringLiteral("the zelmail plugin was not found in a messageservices directory of: %1")
                     .arg(QCoreApplication::libraryPaths().join(QStringLiteral(", ")));
        return false;
    }
    say(QStringLiteral("loaded the message-service plugin \"%1\"").arg(serviceKey));

    if (!account.create(options.account, error))
        return false;
    server->createServices();
    if (!server->service(account.id())) {
        *error = QStringLiteral("the message server created no service for the account");
        return false;
    }
    for (const QString &line : account.describeDetails(options.account))
        say(line);
    for (const QString &line : account.describe())
        say(QStringLiteral("  ") + line);
    return true;
}

void HostSession::interrupt()
{
    if (stopping)
        return;
    stopping = true;
    say(QStringLiteral("interrupted: giving up the running step"));
    emit interrupted();
}

int HostSession::run(const QList<Command> &commands)
{
    for (const Command &command : commands) {
        if (stopping)
            break;
        runCommand(command);
    }
    console.raw(QString());
    console.raw(SummaryTable::render(results, stopping));
    if (stopping)
        return 130;
    return SummaryTable::firstMismatch(results) ? 1 : 0;
}

void HostSession::runCommand(const Command &command)
{
    switch (command.kind) {
    case Command::Action:
        runAction(command);
        break;
    case Command::DaemonSync:
        runDaemonSync(command);
        break;
    case Command::Wait:
        runWait(command);
        break;
    case Command::Outbox:
        runOutbox(command);
        break;
    }
}

bool HostSession::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    connect(this, &HostSession::interrupted, &loop, &QEventLoop::quit);
    // A timer that goes with this wait: a single-shot one would outlive the loop until its
    // interval is up, and a session of thousands of actions would carry thousands of them.
    QTimer bound;
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(timeoutMs);
    poll.start(pollIntervalMs);
    loop.exec();
    return done();
}

int HostSession::callCount() const
{
    QStringList lines;
    if (!daemon.isStandIn() || !daemon.calls(&lines))
        return -1;
    return lines.size();
}

void HostSession::reportCalls(const QString &title, int from)
{
    QStringList lines;
    if (from < 0 || !daemon.calls(&lines))
        return;
    const QStringList made = lines.mid(from);
    say(QStringLiteral("%1: daemon calls: %2").arg(title, made.isEmpty() ? QStringLiteral("none") : made.join(QStringLiteral("; "))));
}

void HostSession::reportSentMessages(const QString &title, const QMailMessageIdList &ids)
{
    if (ids.isEmpty())
        return;
    if (serverFollowsTransmissions) {
        waitUntil([&ids] {
            for (const QMailMessageId &id : ids) {
                if (inStore(id))
                    return false;
            }
            return true;
        }, reactionTimeoutMs);
    }
    for (const QMailMessageId &id : ids) {
        if (!inStore(id)) {
            say(QStringLiteral("%1: message %2 was sent and has left the store").arg(title).arg(id.toULongLong()));
            continue;
        }
        const quint64 status = QMailStore::instance()->messageMetaData(id).status();
        if ((status & QMailMessage::Sent) && !(status & QMailMessage::Outbox))
            say(QStringLiteral("%1: message %2 was sent: marked Sent, out of the outbox").arg(title).arg(id.toULongLong()));
        else
            say(QStringLiteral("%1: message %2 is still in the outbox").arg(title).arg(id.toULongLong()));
    }
}

void HostSession::check(StepResult *result, const Command &command) const
{
    result->expected = command.expectationText();
    if (result->state == StepResult::Skipped) {
        result->asExpected = true;
        return;
    }
    if (result->state == StepResult::NotRun) {
        result->asExpected = false;
        result->mismatch = QStringLiteral("not run: ") + result->note;
        return;
    }
    const bool rightEnd = result->activity == command.expectedActivity;
    const bool rightCode = !command.expectedCodeGiven || result->code == command.expectedCode;
    result->asExpected = rightEnd && rightCode;
    if (!result->asExpected) {
        QString got = PlainWords::outcome(result->activity);
        if (result->code != Status::ErrNoError)
            got += QStringLiteral(" %1 (%2)").arg(result->code).arg(PlainWords::errorCode(result->code));
        const bool came = result->activity == QMailServiceAction::Successful || result->activity == QMailServiceAction::Failed;
        result->mismatch = came ? QStringLiteral("expected %1, ended %2").arg(result->expected, got)
                                : QStringLiteral("expected %1, but it never ended (%2)").arg(result->expected, result->note);
    }
}

QStringList HostSession::daemonOperations(const Command &command) const
{
    const QString &name = command.name;
    if (name == QLatin1String("folders"))
        return {QStringLiteral("folderSync")};
    if (name == QLatin1String("sync"))
        return {QStringLiteral("sync")};
    if (name == QLatin1String("list") || name == QLatin1String("flag") || name == QLatin1String("delete"))
        return {QStringLiteral("syncSpecificFolders")};
    if (name == QLatin1String("fetch")) {
        QStringList operations;
        for (int i = 0; i < command.arguments.size(); ++i)
            operations.append(QStringLiteral("downloadMessage"));
        return operations;
    }
    if (name == QLatin1String("part"))
        return {QStringLiteral("downloadAttachment")};
    if (name == QLatin1String("send"))
        return {QStringLiteral("sendMail")};
    if (name == QLatin1String("search"))
        return {QStringLiteral("searchMailbox")};
    return {};
}

QMailServiceAction *HostSession::startAction(const Command &command, QObject *scope, QString *error, bool *skipped)
{
    *skipped = false;
    const QString &name = command.name;
    const QStringList &arguments = command.arguments;
    const QMailAccountId id = account.id();

    const auto messages = [this, error](const QStringList &texts, QMailMessageIdList *ids) {
        for (const QString &text : texts) {
            const QMailMessageId message = account.message(text);
            if (!message.isValid()) {
                *error = QStringLiteral("the account has no message %1").arg(text);
                return false;
            }
            ids->append(message);
        }
        return true;
    };

    if (name == QLatin1String("folders")) {
        auto *action = new QMailRetrievalAction(scope);
        action->retrieveFolderList(id, QMailFolderId());
        return action;
    }
    if (name == QLatin1String("sync")) {
        auto *action = new QMailRetrievalAction(scope);
        action->retrieveAll(id);
        return action;
    }
    if (name == QLatin1String("list")) {
        QMailFolderIdList folders;
        for (const QString &text : arguments) {
            const QMailFolderId folder = account.folder(text);
            if (!folder.isValid()) {
                *error = QStringLiteral("the account has no folder %1").arg(text);
                return nullptr;
            }
            folders.append(folder);
        }
        auto *action = new QMailRetrievalAction(scope);
        if (folders.size() == 1)
            action->retrieveMessageList(id, folders.first());
        else
            action->retrieveMessageLists(id, folders);
        return action;
    }
    if (name == QLatin1String("fetch")) {
        QMailMessageIdList ids;
        if (!messages(arguments, &ids))
            return nullptr;
        auto *action = new QMailRetrievalAction(scope);
        action->retrieveMessages(ids, QMailRetrievalAction::Content);
        return action;
    }
    if (name == QLatin1String("part")) {
        const QMailMessagePart::Location location(arguments.first());
        const int dash = arguments.first().indexOf(QLatin1Char('-'));
        QMailMessageIdList containing;
        if (!location.isValid(true) || dash < 0 || !messages({arguments.first().left(dash)}, &containing)) {
            if (error->isEmpty())
                *error = QStringLiteral("\"%1\" is not a part location such as 1-1.2").arg(arguments.first());
            return nullptr;
        }
        auto *action = new QMailRetrievalAction(scope);
        action->retrieveMessagePart(location);
        return action;
    }
    if (name == QLatin1String("flag") || name == QLatin1String("delete")) {
        QMailMessageIdList ids;
        if (!messages(name == QLatin1String("flag") ? arguments.mid(1) : QStringList(arguments), &ids))
            return nullptr;
        auto *action = new QMailStorageAction(scope);
        bool available = false;
        if (name == QLatin1String("delete")) {
            available = onlineDelete(action, ids);
        } else {
            const QString &flag = arguments.first();
            const quint64 bit = flag.endsWith(QLatin1String("read")) ? QMailMessage::Read : QMailMessage::Important;
            const bool set = !flag.startsWith(QLatin1String("un"));
            available = onlineFlag(action, ids, set ? bit : 0, set ? 0 : bit);
        }
        if (!available) {
            *skipped = true;
            *error = QStringLiteral("not available in this build (the client library has no online %1)")
                         .arg(name == QLatin1String("flag") ? QStringLiteral("flagging") : QStringLiteral("deletion"));
            delete action;
            return nullptr;
        }
        return action;
    }
    if (name == QLatin1String("send")) {
        const QString subject = arguments.isEmpty() ? QStringLiteral("Greetings from zelmail-host") : arguments.first();
        const QMailMessageId message = account.addOutgoing(subject);
        say(QStringLiteral("%1: message %2 \"%3\" put into the outbox").arg(command.text).arg(message.toULongLong()).arg(subject));
        auto *action = new QMailTransmitAction(scope);
        action->transmitMessages(id);
        return action;
    }
    if (name == QLatin1String("search")) {
        auto *action = new QMailSearchAction(scope);
        action->searchMessages(QMailMessageKey::parentAccountId(id), arguments.first(), QMailSearchAction::Remote);
        return action;
    }
    *error = QStringLiteral("unknown action");
    return nullptr;
}

void HostSession::runAction(const Command &command)
{
    StepResult result;
    result.title = command.text;
    result.line = command.line;
    const QString &title = command.text;

    if (command.hold) {
        if (!daemon.isStandIn()) {
            say(title + QStringLiteral(": --hold ignored: the daemon is not the stand-in"));
        } else {
            for (const QString &operation : daemonOperations(command)) {
                QString error;
                if (!daemon.holdNext(operation, &error))
                    say(QStringLiteral("%1: could not hold %2 at the stand-in: %3").arg(title, operation, error));
            }
        }
    }

    const int callsBefore = callCount();
    QElapsedTimer clock;
    clock.start();
    QObject scope;
    QString error;
    bool skipped = false;
    QMailServiceAction *action = startAction(command, &scope, &error, &skipped);
    if (!action) {
        result.state = skipped ? StepResult::Skipped : StepResult::NotRun;
        result.note = error;
        say(QStringLiteral("%1: %2: %3").arg(title, skipped ? QStringLiteral("skipped") : QStringLiteral("not run"), error));
        check(&result, command);
        results.append(result);
        return;
    }
    new ActionReporter(action, title, console);
    // The reporter is connected after the request was made, so the start is announced here.
    say(title + QStringLiteral(": requested"));

    QMailMessageIdList transmitted;
    if (auto *transmit = qobject_cast<QMailTransmitAction *>(action)) {
        connect(transmit, &QMailTransmitAction::messagesTransmitted, transmit,
                [&transmitted](const QMailMessageIdList &ids) { transmitted += ids; });
    }
    if (command.cancelWhen == Command::CancelAfterDelay) {
        QTimer::singleShot(command.cancelAfterMs, action, [this, action, title] {
            if (!hasEnded(action)) {
                say(title + QStringLiteral(": cancelling"));
                action->cancelOperation();
            }
        });
    } else if (command.cancelWhen == Command::CancelWhenRunning) {
        // The server marks the action running just before it calls the plugin; the plugin makes
        // its blocking daemon call inside that call, so a cancel posted now comes after it.
        connect(action, &QMailServiceAction::activityChanged, action, [this, action, title](QMailServiceAction::Activity activity) {
            if (activity != QMailServiceAction::InProgress)
                return;
            QTimer::singleShot(0, action, [this, action, title] {
                if (!hasEnded(action)) {
                    say(title + QStringLiteral(": cancelling"));
                    action->cancelOperation();
                }
            });
        });
    }

    const bool ended = waitUntil([action] { return hasEnded(action); }, options.actionTimeoutMs + reactionTimeoutMs);
    result.elapsedMs = clock.elapsed();
    result.activity = action->activity();
    result.code = action->status().errorCode;
    result.codeText = action->status().text;
    if (!ended) {
        result.note = stopping ? QStringLiteral("interrupted") : QStringLiteral("no end within %1 ms").arg(options.actionTimeoutMs);
        say(QStringLiteral("%1: given up: %2").arg(title, result.note));
        // Withdrawn, so that it does not hold the account's next action: QMF does not cancel an
        // action because its client object goes away.
        action->cancelOperation();
        if (!stopping)
            waitUntil([action] { return hasEnded(action); }, reactionTimeoutMs);
    }
    say(QStringLiteral("%1: %2 after %3 s")
            .arg(title, ended ? PlainWords::outcome(result.activity) : QStringLiteral("given up"))
            .arg(result.elapsedMs / 1000.0, 0, 'f', 3));
    reportSentMessages(title, transmitted);
    reportCalls(title, callsBefore);
    const int callsAfter = callCount();
    result.daemonCalls = callsBefore < 0 || callsAfter < 0 ? -1 : callsAfter - callsBefore;
    check(&result, command);
    if (!ended && result.asExpected) {
        result.asExpected = false;
        result.mismatch = result.note;
    }
    results.append(result);
}

void HostSession::runDaemonSync(const Command &command)
{
    const QString title = QStringLiteral("daemon-sync");
    StepResult fakeRow;
    fakeRow.title = QStringLiteral("daemon-sync: the plugin's action for it");
    fakeRow.line = command.line;
    if (!daemon.isStandIn()) {
        fakeRow.state = StepResult::Skipped;
        fakeRow.note = QStringLiteral("needs the stand-in daemon (another daemon synchronises when it decides to)");
        say(QStringLiteral("%1: skipped: %2").arg(title, fakeRow.note));
        check(&fakeRow, command);
        results.append(fakeRow);
        return;
    }

    // The plugin shows a synchronisation that the daemon began as a protocol action of its
    // source's own, and its sink sends a waiting outbox through a transmit action of its own:
    // the host follows both, as the message server sees them.
    QMailMessageService *service = server->service(account.id());
    QMailProtocolAction *fake = service && service->hasSource() ? service->source().findChild<QMailProtocolAction *>() : nullptr;
    QMailTransmitAction *transmit = service && service->hasSink() ? service->sink().findChild<QMailTransmitAction *>() : nullptr;
    if (!fake || !transmit) {
        fakeRow.state = StepResult::NotRun;
        fakeRow.note = QStringLiteral("the plugin has no action of its own to follow");
        check(&fakeRow, command);
        results.append(fakeRow);
        return;
    }
    const QString fakeTitle = QStringLiteral("daemon-sync (the plugin's protocol action)");
    const QString sendTitle = QStringLiteral("daemon-sync (the plugin sends the outbox)");
    QPointer<ActionReporter> fakeReporter = new ActionReporter(fake, fakeTitle, console);
    QPointer<ActionReporter> sendReporter = new ActionReporter(transmit, sendTitle, console);
    bool fakeStarted = false;
    bool fakeRunning = false;
    bool fakeEnded = false;
    bool sendStarted = false;
    bool sendEnded = false;
    QMailMessageIdList transmitted;
    QObject scope;
    int callsAfterFake = -1;
    connect(fake, &QMailServiceAction::activityChanged, &scope, [&](QMailServiceAction::Activity activity) {
        fakeStarted = true;
        fakeRunning = fakeRunning || activity == QMailServiceAction::InProgress;
        fakeEnded = activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed;
        // Counted now: the transmission waiting behind it starts on the server's next pass.
        if (fakeEnded)
            callsAfterFake = callCount();
    });
    connect(transmit, &QMailServiceAction::activityChanged, &scope, [&](QMailServiceAction::Activity activity) {
        sendStarted = true;
        sendEnded = activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed;
    });
    connect(transmit, &QMailTransmitAction::messagesTransmitted, &scope,
            [&transmitted](const QMailMessageIdList &ids) { transmitted += ids; });

    const QMailMessageIdList waiting = account.outbox();
    const quint64 accountNumber = account.id().toULongLong();
    const int callsBefore = callCount();
    QElapsedTimer clock;
    clock.start();
    QString error;
    say(QStringLiteral("%1: the stand-in daemon begins a synchronisation of account %2 by itself (%3 message(s) in the outbox)")
            .arg(title)
            .arg(accountNumber)
            .arg(waiting.size()));
    if (!daemon.setSyncInfo(accountNumber, 2, 0, &error) || !daemon.emitSyncStarted(accountNumber, &error)) {
        fakeRow.state = StepResult::NotRun;
        fakeRow.note = QStringLiteral("the stand-in refused: ") + error;
        check(&fakeRow, command);
        results.append(fakeRow);
        return;
    }
    // The broadcast reached this process before the control call's answer did; once the event
    // loop has delivered it, both the source and the sink have decided.
    QCoreApplication::sendPostedEvents();
    waitUntil([&] { return fakeRunning || fakeEnded; }, reactionTimeoutMs);

    // The server runs one action of an account at a time: a transmission the sink asked for
    // waits behind the plugin's action for the synchronisation, which ends with it.
    say(QStringLiteral("%1: the stand-in daemon ends its synchronisation").arg(title));
    if (!daemon.setSyncInfo(accountNumber, 0, 0, &error) || !daemon.emitSyncCompleted(accountNumber, &error))
        say(QStringLiteral("%1: the stand-in refused: %2").arg(title, error));
    if (fakeStarted)
        waitUntil([&] { return fakeEnded; }, options.actionTimeoutMs + reactionTimeoutMs);
    fakeRow.elapsedMs = clock.elapsed();
    if (!fakeEnded)
        callsAfterFake = callCount();

    QElapsedTimer sendClock;
    sendClock.start();
    if (sendStarted || transmit->isRunning())
        waitUntil([&] { return sendEnded; }, options.actionTimeoutMs + reactionTimeoutMs);
    const qint64 sendMs = sendClock.elapsed();
    const int callsAfter = callCount();

    if (!fakeStarted) {
        fakeRow.state = StepResult::NotRun;
        fakeRow.note = QStringLiteral("the plugin opened no action for the daemon's synchronisation");
    } else {
        fakeRow.activity = fake->activity();
        fakeRow.code = fake->status().errorCode;
        fakeRow.codeText = fake->status().text;
        if (!fakeEnded)
            fakeRow.note = QStringLiteral("no end");
    }
    fakeRow.daemonCalls = callsBefore < 0 || callsAfterFake < 0 ? -1 : callsAfterFake - callsBefore;
    check(&fakeRow, command);
    if (fakeRow.state == StepResult::Ran && !fakeEnded) {
        fakeRow.asExpected = false;
        fakeRow.mismatch = QStringLiteral("it did not end after the daemon's synchronisation ended");
    }
    reportSentMessages(sendTitle, transmitted);
    reportCalls(title, callsBefore);
    results.append(fakeRow);

    if (!waiting.isEmpty() || sendStarted) {
        StepResult sendRow;
        sendRow.title = QStringLiteral("daemon-sync: the outbox sent with it");
        sendRow.line = command.line;
        sendRow.elapsedMs = sendMs;
        sendRow.daemonCalls = callsAfterFake < 0 || callsAfter < 0 ? -1 : callsAfter - callsAfterFake;
        if (!sendStarted) {
            sendRow.state = StepResult::NotRun;
            sendRow.note = QStringLiteral("the plugin did not send the waiting outbox");
        } else {
            sendRow.activity = transmit->activity();
            sendRow.code = transmit->status().errorCode;
            sendRow.codeText = transmit->status().text;
        }
        Command expectation;
        check(&sendRow, expectation);
        if (sendRow.state == StepResult::Ran && !sendEnded) {
            sendRow.asExpected = false;
            sendRow.mismatch = QStringLiteral("the transmission did not end");
        }
        results.append(sendRow);
    }
    delete fakeReporter;
    delete sendReporter;
}

void HostSession::runWait(const Command &command)
{
    say(QStringLiteral("waiting %1 ms").arg(command.waitMs));
    waitUntil([] { return false; }, command.waitMs);
}

void HostSession::runOutbox(const Command &command)
{
    const QMailMessageId message = account.addOutgoing(command.arguments.first());
    say(QStringLiteral("message %1 \"%2\" put into the outbox").arg(message.toULongLong()).arg(command.arguments.first()));
}
