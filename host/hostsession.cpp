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

#include <functional>

#include <type_traits>
#include <utility>

namespace {

typedef QMailServiceAction::Status Status;

const QString serviceKey = QStringLiteral("zelmail");
// How long the host gives the plugin to react to a broadcast of the daemon, and the server to
// run its own follow-up of a transmission: both happen at once unless something is wrong.
constexpr int reactionTimeoutMs = 5000;

// QMF routes only the online forms of flagging and deletion to the message source; the plain
// forms change the local store alone. Builds against a client library without the online forms
// say so instead of pretending to reach the plugin.
template <typename Action, typename = void>
struct HasOnlineStorage : std::false_type
{
};
// Chosen only when both calls compile for Action with these argument types. A client library that
// has just one of them counts as having neither, so flagging and deletion are available together
// or not at all.
template <typename Action>
struct HasOnlineStorage<Action, std::void_t<decltype(std::declval<Action &>().onlineFlagMessagesAndMoveToStandardFolder(
                                                         QMailMessageIdList(), quint64(), quint64())),
                                            decltype(std::declval<Action &>().onlineDeleteMessages(QMailMessageIdList()))>>
    : std::true_type
{
};

// Requests the flag change at the message source and returns true, or returns false without
// requesting anything. It has to stay a template: if constexpr drops the branch not taken only
// when it depends on a template parameter, and in a plain function the missing method would stop
// the build.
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

// The counterpart of onlineFlag for deletion, a template for the same reason. False means that
// nothing was requested, which startStorage turns into a skipped step rather than a failed one.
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

// A cancelled or timed-out action counts as ended too once it reports Failed. Pending and
// InProgress do not count, and awaitEnd and the cancellation both rely on that.
bool hasEnded(const QMailServiceAction *action)
{
    return action->activity() == QMailServiceAction::Successful || action->activity() == QMailServiceAction::Failed;
}

bool inStore(const QMailMessageId &id)
{
    return QMailStore::instance()->countMessages(QMailMessageKey::id(id)) > 0;
}

// Runs the event loop until a condition holds. The condition is looked at again only when one
// of the signals it wakes on arrives, never on a clock: a wait costs nothing while nothing
// happens, and every action of a long run pays the same for it.
class Waiter : public QObject
{
public:
    explicit Waiter(HostSession *session)
        : m_session(session)
    {
        // An interruption leaves the loop whatever the condition says; until then asks the
        // condition once more and returns its answer.
        connect(session, &HostSession::interrupted, this, [this] { m_loop.quit(); });
    }

    // Has to be called before until for each signal that can make the condition true, because a
    // change that no connected signal announces is noticed only when the time runs out. The
    // signal's arguments are dropped: the condition looks at the current state itself.
    template <typename Sender, typename Signal>
    void wakeOn(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, [this] { check(); });
    }

    // False when the time ran out or the run was interrupted first.
    bool until(const std::function<bool()> &done, int timeoutMs)
    {
        // Once interrupted, nothing more is waited for.
        if (done() || m_session->isStopping())
            return done();
        // Set only while the loop runs, so a signal that arrives between two waits finds no
        // condition in check and does nothing. That lets one Waiter serve several waits, as
        // awaitEnd does.
        m_done = done;
        // A timer that goes with this wait: a single-shot one would outlive the loop until its
        // interval is up, and a session of thousands of actions would carry thousands of them.
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        bound.start(timeoutMs);
        m_loop.exec();
        m_done = nullptr;
        // Asked again instead of remembering what ended the loop: a condition that became true
        // just as the time ran out still counts as met.
        return done();
    }

private:
    void check()
    {
        if (m_done && m_done())
            m_loop.quit();
    }

    HostSession *m_session;
    QEventLoop m_loop;
    std::function<bool()> m_done;
};

} // namespace

// One of the plugin's own actions, followed from the moment its request reaches the server.
struct HostSession::FollowedAction
{
    QPointer<QMailServiceAction> action;
    QPointer<ActionReporter> reporter;
    bool running = false;
    bool ended = false;

    bool arrived() const { return !action.isNull(); }
    // onEnd, when given, runs as the action ends, inside the signal that says so.
    void follow(QMailServiceAction *arriving, const QString &title, Console &console, QObject *scope, Waiter *waiter,
                const std::function<void()> &onEnd = nullptr)
    {
        action = arriving;
        reporter = new ActionReporter(arriving, title, console);
        console.line(title + QStringLiteral(": requested by the plugin"));
        QObject::connect(arriving, &QMailServiceAction::activityChanged, scope, [this, onEnd](QMailServiceAction::Activity activity) {
            running = running || activity == QMailServiceAction::InProgress;
            ended = activity == QMailServiceAction::Successful || activity == QMailServiceAction::Failed;
            if (ended && onEnd)
                onEnd();
        });
        waiter->wakeOn(arriving, &QMailServiceAction::activityChanged);
    }
    ~FollowedAction() { delete reporter; }
};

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

// Stops at the first step that fails, with the reason in *error; what was started by then is left
// to the destructor. The order matters. The plugin must be loaded before the account is created,
// since the account's details go in through the plugin's configuration editor, and the account
// must be in the store before createServices, which makes services for the accounts it finds
// there.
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
        server->loadPlugins(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../plugins/" ZELMAIL_PLUGIN_SUBDIR)));
    // Looked up again after the second directory was tried; only when the key is missing both
    // times does the set-up fail.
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

// Only the first call has an effect. The flag is set before the signal goes out, so code that
// resumes from a wait already sees isStopping and begins no further wait or command.
void HostSession::interrupt()
{
    if (stopping)
        return;
    stopping = true;
    say(QStringLiteral("interrupted: giving up the running step"));
    emit interrupted();
}

// Returns 130 when interrupted, the usual shell code for a program ended by Ctrl+C (128 + 2), even
// if a row also mismatched. Otherwise it is 1 when some row differs from its expectation and 0
// when none does. The table is printed in each case, with the rows collected so far.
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
    // Steps other than actions can let the daemon be called without the calls being read for an
    // action, so the next runAction must discard what has gathered. For an action the flag is left
    // alone, because runAction itself needs its old value.
    if (command.kind != Command::Action)
        callsReadSinceLastStep = false;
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

// Reading uses the calls up: the next reading starts after them. *count is -1 when the calls could
// not be read, which is not the same as 0 for none made. reportCalls stays silent on -1, and
// remark draws no conclusion from it.
QStringList HostSession::takeCalls(int *count)
{
    QStringList lines;
    *count = daemon.newCalls(&lines) ? lines.size() : -1;
    return lines;
}

void HostSession::reportCalls(const QString &title, const QStringList &calls, int count)
{
    if (count < 0)
        return;
    say(QStringLiteral("%1: daemon calls: %2").arg(title, calls.isEmpty() ? QStringLiteral("none") : calls.join(QStringLiteral("; "))));
}

// Tells what became of messages that were reported or found as sent. Where the server follows up a
// transmission, it first waits until all of them have left the store, for at most 5 s; when that
// time runs out it goes on and reports each message as it stands. Elapsed times and daemon calls
// that must not include this wait have to be taken before, or be known to belong to the step.
void HostSession::reportSentMessages(const QString &title, const QMailMessageIdList &ids)
{
    if (ids.isEmpty())
        return;
    if (serverFollowsTransmissions) {
        Waiter waiter(this);
        waiter.wakeOn(QMailStore::instance(), &QMailStore::messagesRemoved);
        waiter.until([&ids] {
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
        // Both bits count: a message with Sent set and Outbox cleared is reported as sent, while
        // one that still has Outbox set is reported as waiting even if Sent is set as well.
        const quint64 status = QMailStore::instance()->messageMetaData(id).status();
        if ((status & QMailMessage::Sent) && !(status & QMailMessage::Outbox))
            say(QStringLiteral("%1: message %2 was sent: marked Sent, out of the outbox").arg(title).arg(id.toULongLong()));
        else
            say(QStringLiteral("%1: message %2 is still in the outbox").arg(title).arg(id.toULongLong()));
    }
}

// Fills in expected, asExpected and mismatch; state, activity, code and note must be final before
// the call. A skipped step passes, as the build or the daemon could not offer it, while a step
// that was not run fails with its note as the reason.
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
    // The code is compared only if the command names one. A command that expects just a failure
    // accepts a failure with any code, and one that names a code needs both the right end and that
    // code.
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

// Names the daemon operations a command is expected to cause, one entry per call to hold. For
// example, "fetch 2 3" gives downloadMessage twice, so that both downloads are held. An unknown
// name gives an empty list, and then nothing is held.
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

// Turns message numbers into ids, keeping order and duplicates. It stops at the first unknown
// number, with the ids before it already appended, so callers must not use the list after false.
bool HostSession::messageIds(const QStringList &texts, QMailMessageIdList *ids, QString *error) const
{
    for (const QString &text : texts) {
        const QMailMessageId message = account.message(text);
        if (!message.isValid()) {
            *error = QStringLiteral("the account has no message %1").arg(text);
            return false;
        }
        ids->append(message);
    }
    return true;
}

// Checks every argument before the action is made, so a bad one returns null with *error set and
// no request goes out. The action belongs to scope and lives as long as it does. *error must be
// empty on entry, because the part branch tells by that whether messageIds has already given a
// reason.
QMailServiceAction *HostSession::startRetrieval(const Command &command, QObject *scope, QString *error)
{
    const QString &name = command.name;
    const QStringList &arguments = command.arguments;
    const QMailAccountId id = account.id();
    QMailMessageIdList ids;
    QMailFolderIdList folders;
    for (const QString &text : name == QLatin1String("list") ? arguments : QStringList()) {
        folders.append(account.folder(text));
        if (!folders.last().isValid()) {
            *error = QStringLiteral("the account has no folder %1").arg(text);
            return nullptr;
        }
    }
    if (name == QLatin1String("fetch") && !messageIds(arguments, &ids, error))
        return nullptr;
    if (name == QLatin1String("part")) {
        // The number before the dash is the message, the rest the part: in "1-1.2" the dash is at
        // index 1, so left(1) gives message "1". Location::isValid(true) also wants the message id
        // in the text. An unknown message keeps the error of messageIds; a malformed text gets the
        // one about the location.
        const int dash = arguments.first().indexOf(QLatin1Char('-'));
        if (!QMailMessagePart::Location(arguments.first()).isValid(true) || dash < 0
            || !messageIds({arguments.first().left(dash)}, &ids, error)) {
            if (error->isEmpty())
                *error = QStringLiteral("\"%1\" is not a part location such as 1-1.2").arg(arguments.first());
            return nullptr;
        }
    }

    auto *action = new QMailRetrievalAction(scope);
    if (name == QLatin1String("folders"))
        action->retrieveFolderList(id, QMailFolderId());
    else if (name == QLatin1String("sync"))
        // The message list of no particular folder: the one account-wide retrieval that every QMF
        // line hands to the source as it is (the current line has no retrieveAll).
        action->retrieveMessageList(id, QMailFolderId());
    else if (name == QLatin1String("list") && folders.size() == 1)
        action->retrieveMessageList(id, folders.first());
    else if (name == QLatin1String("list"))
        action->retrieveMessageLists(id, folders);
    else if (name == QLatin1String("fetch"))
        action->retrieveMessages(ids, QMailRetrievalAction::Content);
    else
        action->retrieveMessagePart(QMailMessagePart::Location(arguments.first()));
    return action;
}

QMailServiceAction *HostSession::startStorage(const Command &command, QObject *scope, QString *error, bool *skipped)
{
    const QString &name = command.name;
    const QStringList &arguments = command.arguments;
    QMailMessageIdList ids;
    // For flag the first argument is the flag word, so the message numbers begin at the second;
    // for delete they are all numbers. They are checked before the build's abilities, so an
    // unknown message gives "not run" even where the step would otherwise be skipped.
    if (!messageIds(name == QLatin1String("flag") ? arguments.mid(1) : QStringList(arguments), &ids, error))
        return nullptr;
    auto *action = new QMailStorageAction(scope);
    bool available = false;
    if (name == QLatin1String("delete")) {
        available = onlineDelete(action, ids);
    } else {
        const QString &flag = arguments.first();
        // "unread" also ends with "read", so both words pick the Read bit, and any other word
        // picks Important. The "un" prefix then decides the direction: "unread" gives setMask 0
        // and unsetMask Read, "important" gives setMask Important and unsetMask 0.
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

// Makes the request for a command and returns its action, owned by scope. Null means no request
// was made, with the reason in *error; *skipped then tells a step this build cannot do from one
// with bad arguments.
QMailServiceAction *HostSession::startAction(const Command &command, QObject *scope, QString *error, bool *skipped)
{
    *skipped = false;
    const QString &name = command.name;
    if (name == QLatin1String("flag") || name == QLatin1String("delete"))
        return startStorage(command, scope, error, skipped);
    if (name == QLatin1String("send")) {
        const QString subject = command.arguments.isEmpty() ? QStringLiteral("Greetings from zelmail-host") : command.arguments.first();
        const QMailMessageId message = account.addOutgoing(subject);
        say(QStringLiteral("%1: message %2 \"%3\" put into the outbox").arg(command.text).arg(message.toULongLong()).arg(subject));
        auto *action = new QMailTransmitAction(scope);
        // Transmits for the whole account, not just the message added above: messages that earlier
        // outbox commands left waiting go out in the same action.
        action->transmitMessages(account.id());
        return action;
    }
    if (name == QLatin1String("search")) {
        auto *action = new QMailSearchAction(scope);
        action->searchMessages(QMailMessageKey::parentAccountId(account.id()), command.arguments.first(), QMailSearchAction::Remote);
        return action;
    }
    return startRetrieval(command, scope, error);
}

// Has to run before the request is made, since only the next call of an operation is held. A hold
// that cannot be set is reported and the action runs all the same, without it.
void HostSession::holdAtStandIn(const Command &command)
{
    if (!command.hold)
        return;
    if (!daemon.isStandIn()) {
        say(command.text + QStringLiteral(": --hold ignored: the daemon is not the stand-in"));
        return;
    }
    for (const QString &operation : daemonOperations(command)) {
        QString error;
        if (!daemon.holdNext(operation, &error))
            say(QStringLiteral("%1: could not hold %2 at the stand-in: %3").arg(command.text, operation, error));
    }
}

void HostSession::armCancellation(const Command &command, QMailServiceAction *action)
{
    const QString title = command.text;
    // The action may have ended between arming and firing, so that is asked first. The timers and
    // the connection below use the action as their context object, so nothing fires once it has
    // been destroyed.
    const auto cancel = [this, action, title] {
        if (!hasEnded(action)) {
            say(title + QStringLiteral(": cancelling"));
            action->cancelOperation();
        }
    };
    if (command.cancelWhen == Command::CancelAfterDelay) {
        QTimer::singleShot(command.cancelAfterMs, action, cancel);
    } else if (command.cancelWhen == Command::CancelWhenRunning) {
        // The server marks the action running just before it calls the plugin; the plugin makes
        // its blocking daemon call inside that call, so a cancel posted now comes after it.
        connect(action, &QMailServiceAction::activityChanged, action, [action, cancel](QMailServiceAction::Activity activity) {
            if (activity == QMailServiceAction::InProgress)
                QTimer::singleShot(0, action, cancel);
        });
    }
}

// Waits for the action to end and copies its outcome into *result; false when it was given up. The
// server has a time limit of its own, actionTimeoutMs, so the wait here is 5 s longer: with a
// limit of 60000 ms it lasts 65000 ms, and the server's own timeout failure can still arrive and
// be recorded as the end.
bool HostSession::awaitEnd(const Command &command, QMailServiceAction *action, StepResult *result)
{
    Waiter waiter(this);
    waiter.wakeOn(action, &QMailServiceAction::activityChanged);
    const auto ended = [action] { return hasEnded(action); };
    const bool came = waiter.until(ended, options.actionTimeoutMs + reactionTimeoutMs);
    // Read before the cancellation below, so a row that was given up shows the state the action
    // was stuck in and not the failure that the cancellation brings about.
    result->activity = action->activity();
    result->code = action->status().errorCode;
    result->codeText = action->status().text;
    if (!came) {
        result->note = stopping ? QStringLiteral("interrupted") : QStringLiteral("no end within %1 ms").arg(options.actionTimeoutMs);
        say(QStringLiteral("%1: given up: %2").arg(command.text, result->note));
        // Withdrawn, so that it does not hold the account's next action: QMF does not cancel an
        // action because its client object goes away.
        action->cancelOperation();
        // Gives the cancellation time to take effect before the next command starts. After an
        // interruption no further command follows, and the wait would return at once anyway.
        if (!stopping)
            waiter.until(ended, reactionTimeoutMs);
    }
    return came;
}

// Explains why a step made no daemon call where that is intended, and is empty otherwise. The
// order matters: "important" and "unimportant" are answered first, because they cause no call
// whether push is on or off.
QString HostSession::remark(const Command &command, const StepResult &result) const
{
    Q_UNUSED(result)
    const QString &name = command.name;
    if (name == QLatin1String("flag") && command.arguments.first().endsWith(QLatin1String("important")))
        return QStringLiteral("no daemon call: the plugin tells the daemon of read and unread only, importance stays in the store");
    if ((name == QLatin1String("flag") || name == QLatin1String("delete")) && !options.account.push)
        return QStringLiteral("no daemon call: with push off the change stays in the store");
    // Needs exactly 0 calls: a count of -1 means the calls could not be read, which proves nothing
    // about a repeat.
    if (name == QLatin1String("sync") && result.daemonCalls == 0 && result.activity == QMailServiceAction::Successful)
        return QStringLiteral("no daemon call: the plugin answers a repeat within 5 s itself");
    return QString();
}

// Looks the folders up again after the retrieval, so the lists show what the store holds now and
// not what it held when the request was made.
void HostSession::reportRetrieved(const Command &command)
{
    if (command.name == QLatin1String("folders")) {
        say(QStringLiteral("%1: the account's folders: %2").arg(command.text, account.folderList()));
    } else if (command.name == QLatin1String("list")) {
        for (const QString &text : command.arguments) {
            const QMailFolderId folder = account.folder(text);
            say(QStringLiteral("%1: %2 holds %3")
                    .arg(command.text, QMailStore::instance()->folder(folder).displayName(), account.messageList(folder)));
        }
    }
}

// The order in here is part of the result: holds are set first, old calls are discarded next, then
// the clock starts and the request goes out. Every path appends one row to results, including the
// one where no action could be started.
void HostSession::runAction(const Command &command)
{
    StepResult result;
    result.title = command.text;
    result.line = command.line;
    const QString &title = command.text;
    holdAtStandIn(command);

    // Calls made since the last read (during a wait, say) are no part of this action. Right
    // after another action's own read there can be none: the event loop has not run since.
    if (!callsReadSinceLastStep) {
        int ignored = 0;
        takeCalls(&ignored);
    }
    callsReadSinceLastStep = false;
    QElapsedTimer clock;
    clock.start();
    // Parent of the action made below, which is therefore deleted when this method returns,
    // whether it ended or was given up.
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
        // Ids are added up, as the signal may come more than once for one transmission. The list
        // stays empty for other actions, and reportSentMessages then does nothing.
        connect(transmit, &QMailTransmitAction::messagesTransmitted, transmit,
                [&transmitted](const QMailMessageIdList &ids) { transmitted += ids; });
    }
    // Has to come before awaitEnd lets the event loop run, or the change to InProgress that a
    // cancellation may listen for could pass unheard.
    armCancellation(command, action);
    const bool ended = awaitEnd(command, action, &result);
    // Taken before reportSentMessages, whose wait of up to 5 s for the server's follow-up is not
    // part of the action's own time.
    result.elapsedMs = clock.elapsed();
    say(QStringLiteral("%1: %2 after %3 s")
            .arg(title, ended ? PlainWords::outcome(result.activity) : QStringLiteral("given up"))
            .arg(result.elapsedMs / 1000.0, 0, 'f', 3));
    if (ended && result.activity == QMailServiceAction::Successful)
        reportRetrieved(command);
    reportSentMessages(title, transmitted);
    // Read after reportSentMessages, so that calls made during the server's follow-up of a
    // transmission are counted for this action too.
    const QStringList calls = takeCalls(&result.daemonCalls);
    callsReadSinceLastStep = true;
    reportCalls(title, calls, result.daemonCalls);
    // A reason left by awaitEnd has precedence over a remark. It was already printed when the
    // action was given up, which is why the line below speaks only for an action that ended.
    if (result.note.isEmpty())
        result.note = remark(command, result);
    if (!result.note.isEmpty() && ended)
        say(QStringLiteral("%1: %2").arg(title, result.note));
    check(&result, command);
    // An action that was given up never counts as expected, even if its last activity and code
    // happen to match the command.
    if (!ended && result.asExpected) {
        result.asExpected = false;
        result.mismatch = result.note;
    }
    results.append(result);
}

bool HostSession::playDaemonSync(const QString &title, bool begin, int waiting, StepResult *fakeRow)
{
    const quint64 accountNumber = account.id().toULongLong();
    QString error;
    if (begin) {
        // Calls made before are no part of this step.
        int ignored = 0;
        takeCalls(&ignored);
        say(QStringLiteral("%1: the stand-in daemon begins a synchronisation of account %2 by itself (%3 message(s) in the "
                           "outbox)")
                .arg(title)
                .arg(accountNumber)
                .arg(waiting));
        if (!daemon.setSyncInfo(accountNumber, 2, 0, &error) || !daemon.emitSyncStarted(accountNumber, &error)) {
            fakeRow->state = StepResult::NotRun;
            fakeRow->note = QStringLiteral("the stand-in refused: ") + error;
            return false;
        }
        // The broadcast reached this process before the control call's answer did; once the
        // event loop has delivered it, both the source and the sink have decided.
        QCoreApplication::sendPostedEvents();
        return true;
    }
    say(QStringLiteral("%1: the stand-in daemon ends its synchronisation").arg(title));
    if (!daemon.setSyncInfo(accountNumber, 0, 0, &error) || !daemon.emitSyncCompleted(accountNumber, &error)) {
        say(QStringLiteral("%1: the stand-in refused: %2").arg(title, error));
        return false;
    }
    return true;
}

// Adds one row on whether the plugin opened actions of its own and, if messages were waiting, a
// second on whether they were sent. The command's expectation applies to the first row.
void HostSession::runDaemonSync(const Command &command)
{
    const QString title = QStringLiteral("daemon-sync");
    StepResult syncRow;
    syncRow.title = QStringLiteral("daemon-sync: no action of the plugin's own");
    syncRow.line = command.line;
    if (!daemon.isStandIn()) {
        syncRow.state = StepResult::Skipped;
        syncRow.note = QStringLiteral("needs the stand-in daemon (another daemon synchronises when it decides to)");
        say(QStringLiteral("%1: skipped: %2").arg(title, syncRow.note));
        check(&syncRow, command);
        results.append(syncRow);
        return;
    }

    // Inside QMF's message server an action of the plugin's own would take the server process's
    // one place for as long as the daemon synchronises, and might share an id with the server's
    // own requests: the plugin opens none, and sends a waiting outbox itself. The host checks
    // both: nothing of the plugin's reaches the server, and every waiting message leaves the
    // outbox as after a send.
    QObject scope;
    // Connected before the synchronisation begins, because playDaemonSync already delivers the
    // broadcast and the plugin may react inside it. A change that comes before the wait is not
    // lost either, as until looks at the condition first.
    Waiter waiter(this);
    int arrived = 0;
    connect(server.get(), &MessageServer::actionArrived, &scope, [&arrived](QMailServiceAction *) { ++arrived; });
    // A sent message leaves the outbox in the store, marked sent or removed.
    waiter.wakeOn(QMailStore::instance(), &QMailStore::messagesUpdated);
    waiter.wakeOn(QMailStore::instance(), &QMailStore::messagesRemoved);

    // Fixed before the synchronisation begins, so only these messages are judged. If 5 and 6 were
    // waiting and the outbox later holds 6 and 7, unsent gives just 6: message 5 was sent and 7 is
    // none of this step's business.
    const QMailMessageIdList waiting = account.outbox();
    const auto unsent = [this, &waiting] {
        const QMailMessageIdList outbox = account.outbox();
        QMailMessageIdList left;
        for (const QMailMessageId &id : waiting) {
            if (outbox.contains(id))
                left.append(id);
        }
        return left;
    };
    QElapsedTimer clock;
    clock.start();
    if (!playDaemonSync(title, true, waiting.size(), &syncRow)) {
        check(&syncRow, command);
        results.append(syncRow);
        return;
    }
    // The result is not needed, since unsent is asked again below. With an empty outbox the
    // condition holds at once and nothing is waited for.
    waiter.until([&unsent] { return unsent().isEmpty(); }, options.actionTimeoutMs + reactionTimeoutMs);
    const qint64 sendMs = clock.elapsed();
    playDaemonSync(title, false, waiting.size(), &syncRow);
    // Delivers what is still queued from the end of the synchronisation, so that a late arrival is
    // counted before arrived is judged.
    QCoreApplication::sendPostedEvents();
    syncRow.elapsedMs = clock.elapsed();
    int callCount = -1;
    const QStringList calls = takeCalls(&callCount);

    // No client action exists here, so the finding is put in the form check understands: no
    // arrivals stand for a successful end, one or more for a failed one.
    syncRow.activity = arrived == 0 ? QMailServiceAction::Successful : QMailServiceAction::Failed;
    if (arrived != 0)
        syncRow.note = QStringLiteral("the plugin opened %1 action(s) of its own in the server").arg(arrived);
    syncRow.daemonCalls = 0;
    check(&syncRow, command);
    results.append(syncRow);

    const QMailMessageIdList left = unsent();
    QMailMessageIdList sent;
    for (const QMailMessageId &id : waiting) {
        if (!left.contains(id))
            sent.append(id);
    }
    reportSentMessages(QStringLiteral("daemon-sync (the plugin sends the outbox)"), sent);
    // reportCalls looks only at the sign of the count: -1 keeps it silent, and 0 lets it print the
    // calls. The number itself goes to the row for the outbox, as the first row claims none.
    reportCalls(title, calls, callCount < 0 ? -1 : 0);
    if (waiting.isEmpty())
        return;
    StepResult sendRow;
    sendRow.title = QStringLiteral("daemon-sync: the outbox sent with it");
    sendRow.line = command.line;
    sendRow.elapsedMs = sendMs;
    sendRow.daemonCalls = callCount;
    sendRow.activity = left.isEmpty() ? QMailServiceAction::Successful : QMailServiceAction::Failed;
    if (!left.isEmpty())
        sendRow.note = QStringLiteral("%1 waiting message(s) still in the outbox").arg(left.size());
    // Judged against a default Command, so an expectation written for the daemon-sync line does
    // not carry over to the sending.
    check(&sendRow, Command());
    results.append(sendRow);
}

// The condition is never true, so the wait lasts its full time unless interrupted. The event loop
// runs meanwhile, which lets the server and the plugin work in the background, as a plain sleep
// would not.
void HostSession::runWait(const Command &command)
{
    say(QStringLiteral("waiting %1 ms").arg(command.waitMs));
    Waiter(this).until([] { return false; }, command.waitMs);
}

// Only stores the message; no request is made and no row is added to results. A later send or
// daemon-sync picks it up from the outbox.
void HostSession::runOutbox(const Command &command)
{
    const QMailMessageId message = account.addOutgoing(command.arguments.first());
    say(QStringLiteral("message %1 \"%2\" put into the outbox").arg(message.toULongLong()).arg(command.arguments.first()));
}
