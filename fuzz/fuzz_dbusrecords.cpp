// D-Bus messages built from the fuzzer's bytes, carried over the session bus (run it inside
// dbus-run-session) between two connections of this process: one plays the daemon, the other
// is the plugin's proxy (the daemon's side is an exported object, called on the main thread).
// Covered: the search records' demarshalling (as the daemon reads
// searchMailbox's arguments and the proxy reads searchMailboxCompleted), the proxy's handling
// of replies of any shape, and the relay of the daemon's signals with any arguments.
#include "fuzzinput.h"

#include <asdbusinterface.h>
#include <asdbusnames.h>
#include <searchtypes.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDBusContext>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace Activesync;

FuzzInput *current = nullptr;


// One value into an argument being marshalled; structures and variants nest up to `depth`.
void appendValue(QDBusArgument &argument, FuzzInput &input, int depth)
{
    switch (input.byte() % (depth > 0 ? 14 : 11)) {
    case 0: argument << bool(input.byte() & 1); break;
    case 1: argument << input.value<uchar>(); break;
    case 2: argument << input.value<qint16>(); break;
    case 3: argument << input.value<qint32>(); break;
    case 4: argument << input.value<quint32>(); break;
    case 5: argument << input.value<qint64>(); break;
    case 6: argument << input.value<quint64>(); break;
    case 7: argument << input.value<double>(); break;
    case 8: argument << input.text(8); break;
    case 9: {
        QList<quint64> ids;
        const int count = input.byte() % 8;
        for (int i = 0; i < count; ++i)
            ids.append(input.value<quint64>());
        argument << ids;
        break;
    }
    case 10: {
        QStringList texts;
        const int count = input.byte() % 4;
        for (int i = 0; i < count; ++i)
            texts.append(input.text(4));
        argument << texts;
        break;
    }
    case 11:
    case 12: {
        argument.beginStructure();
        const int fields = 1 + input.byte() % 6;
        for (int i = 0; i < fields; ++i)
            appendValue(argument, input, depth - 1);
        argument.endStructure();
        break;
    }
    default: {
        QDBusArgument inner;
        appendValue(inner, input, depth - 1);
        argument << QDBusVariant(QVariant::fromValue(inner));
        break;
    }
    }
}

// The records themselves with any field values: the shapes the demarshalling expects.
SearchQuery queryFrom(FuzzInput &input)
{
    SearchQuery query;
    query.text = input.byte() % 4 ? input.text(8) : QString();
    query.searchType = input.value<qint32>();
    const int folders = input.byte() % 4;
    for (int i = 0; i < folders; ++i)
        query.folders.append(input.text(4));
    query.receivedAfter = input.byte() % 2 ? QDateTime::fromMSecsSinceEpoch(input.value<qint64>(), Qt::UTC) : QDateTime();
    query.receivedBefore = input.byte() % 2 ? QDateTime::fromMSecsSinceEpoch(input.value<qint64>(), Qt::UTC) : QDateTime();
    query.conversationId = input.byte() % 2 ? input.text(4) : QString();
    return query;
}

SearchMailboxOptions optionsFrom(FuzzInput &input)
{
    SearchMailboxOptions options{};
    options.rangeStart = input.value<qint32>();
    options.rangeEnd = input.value<qint32>();
    options.storeName = input.text(4);
    options.language = input.byte() % 2 ? input.text(4) : QString();
    options.deepTraversal = input.byte() & 1;
    options.rebuildResults = input.byte() & 1;
    options.bodyPreference = input.value<qint32>();
    options.bodyType = input.value<qint32>();
    options.truncationSize = input.value<qint32>();
    options.mimeSupport = input.byte() & 1;
    return options;
}

SearchMailboxResult resultFrom(FuzzInput &input)
{
    SearchMailboxResult result;
    const int count = input.byte() % 16;
    for (int i = 0; i < count; ++i)
        result.messageIds.append(input.value<quint64>());
    result.total = input.value<qint32>();
    return result;
}

// Arguments for a message: mostly of the right kind, often of any kind at all.
QList<QVariant> argumentsFrom(FuzzInput &input)
{
    QList<QVariant> arguments;
    const int count = input.byte() % 6;
    for (int i = 0; i < count; ++i) {
        switch (input.byte() % 8) {
        case 0: arguments << QVariant::fromValue(queryFrom(input)); break;
        case 1: arguments << QVariant::fromValue(optionsFrom(input)); break;
        case 2: arguments << QVariant::fromValue(resultFrom(input)); break;
        case 3: arguments << QVariant::fromValue(input.value<qint32>()); break;
        case 4: arguments << QVariant::fromValue(input.value<quint64>()); break;
        case 5: arguments << QVariant::fromValue(input.text(8)); break;
        default: {
            QDBusArgument argument;
            appendValue(argument, input, 3);
            arguments << QVariant::fromValue(argument);
            break;
        }
        }
    }
    return arguments;
}

// Every structure among the arguments read as each of the records, as the daemon's adaptor and
// the proxy read them, whatever shape it really has.
void demarshalEverything(const QDBusMessage &message)
{
    for (int i = 0; i < message.arguments().size(); ++i) {
        const QVariant first = message.arguments().at(i);
        if (first.userType() != qMetaTypeId<QDBusArgument>())
            continue;
        SearchQuery query;
        qvariant_cast<QDBusArgument>(message.arguments().at(i)) >> query;
        SearchMailboxOptions options{};
        qvariant_cast<QDBusArgument>(message.arguments().at(i)) >> options;
        SearchMailboxResult result;
        qvariant_cast<QDBusArgument>(message.arguments().at(i)) >> result;
    }
}

// The daemon's side. It reads whatever messages of any shape it is sent (as signals, which reach
// a QDBusMessage slot whatever their signature), and answers the proxy's calls with replies and
// signals of any shape. It lives on a thread of its own, so that the proxy's blocking calls need
// no event loop on the fuzzing thread: Qt 6.4's BlockWithGui now and then misses an answer and
// waits forever, which libFuzzer would report as a timeout.
class FuzzDaemon : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.velorin.asdbus")

public slots:
    Q_SCRIPTABLE int isRequestAlive(int)
    {
        answer();
        return 0;
    }
    // Reached only with the declared signature, demarshalled by the records' operators as the
    // daemon's adaptor does.
    Q_SCRIPTABLE int searchMailbox(qulonglong, const Activesync::SearchQuery &query,
                                   const Activesync::SearchMailboxOptions &options)
    {
        Q_UNUSED(query);
        Q_UNUSED(options);
        answer();
        return 0;
    }
    Q_SCRIPTABLE void ping() {}

    void onAnything(const QDBusMessage &message) { demarshalEverything(message); }

private:
    void answer()
    {
        setDelayedReply(true);
        // Before the answer: the signals the daemon may send in any order with any arguments.
        const int signalCount = current->byte() % 3;
        for (int i = 0; i < signalCount; ++i) {
            const char *name = current->byte() % 2 ? "requestCompleted" : "searchMailboxCompleted";
            QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(DaemonObjectPath),
                                                             QLatin1String(DaemonInterfaceName), QLatin1String(name));
            if (current->byte() % 2) {
                // The declared shape, with any values.
                if (name[0] == 'r')
                    signal << current->value<qint32>() << current->value<quint64>() << current->value<qint32>();
                else
                    signal << current->value<qint32>() << current->value<quint64>()
                           << QVariant::fromValue(resultFrom(*current)) << current->value<qint32>();
            } else {
                signal.setArguments(argumentsFrom(*current));
            }
            connection().send(signal);
        }
        switch (current->byte() % 4) {
        case 0:
            // With a text: error replies of an empty (null) text made QtDBus crash on its
            // connection thread within seconds here (QDBusError from the message,
            // QVariant::toString), which is QtDBus's matter, not this harness's subject.
            connection().send(message().createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                         QStringLiteral("refused")));
            break;
        case 1:
            connection().send(message().createReply(QVariant(current->value<qint32>())));
            break;
        default:
            connection().send(message().createReply(argumentsFrom(*current)));
            break;
        }
    }
};

class Receiver : public QObject
{
    Q_OBJECT
public slots:
    void onRequestCompleted(int, qulonglong, int) {}
    void onSearchMailboxCompleted(int, qulonglong, Activesync::SearchMailboxResult result, int)
    {
        // Touch what was demarshalled, so a bad length or a dangling element shows.
        qulonglong sum = 0;
        for (qulonglong id : qAsConst(result.messageIds))
            sum += id;
        Q_UNUSED(sum);
    }
};

QThread *daemonThread = nullptr;
QDBusConnection *daemonBus = nullptr;
AsDBusInterface *proxy = nullptr;
FuzzDaemon *daemon = nullptr;
Receiver *receiver = nullptr;

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    installQuietMessageHandler();
    static QCoreApplication app(*argc, *argv);
    registerTypes();
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "fuzz_dbusrecords: no session bus; run it inside dbus-run-session\n");
        std::exit(2);
    }
    daemonBus = new QDBusConnection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fuzz-daemon")));
    daemonThread = new QThread;
    daemonThread->start();
    daemon = new FuzzDaemon;
    daemon->moveToThread(daemonThread);
    if (!daemonBus->registerService(QLatin1String(DaemonServiceName))
        || !daemonBus->registerObject(QLatin1String(DaemonObjectPath), daemon, QDBusConnection::ExportScriptableSlots)
        || !daemonBus->connect(QString(), QStringLiteral("/fuzz"), QStringLiteral("com.velorin.Fuzz"),
                               QStringLiteral("anything"), daemon, SLOT(onAnything(QDBusMessage)))) {
        std::fprintf(stderr, "fuzz_dbusrecords: cannot play the daemon on this bus\n");
        std::exit(2);
    }
    proxy = new AsDBusInterface(QDBusConnection::sessionBus());
    proxy->setTimeout(5000);
    receiver = new Receiver;
    QObject::connect(proxy, SIGNAL(requestCompleted(int,qulonglong,int)), receiver,
                     SLOT(onRequestCompleted(int,qulonglong,int)));
    QObject::connect(proxy, SIGNAL(searchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)),
                     receiver, SLOT(onSearchMailboxCompleted(int,qulonglong,Activesync::SearchMailboxResult,int)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    current = &input;

    // A message with any arguments, read on the daemon's side as the records.
    QDBusMessage anything = QDBusMessage::createSignal(QStringLiteral("/fuzz"), QStringLiteral("com.velorin.Fuzz"),
                                                       QStringLiteral("anything"));
    anything.setArguments(argumentsFrom(input));
    QDBusConnection::sessionBus().send(anything);

    // The proxy's own calls, answered with anything: a reply is a value only if it is one int.
    const QDBusReply<int> alive = proxy->isRequestAlive(input.value<qint32>(), QDBus::Block);
    const QDBusReply<int> search = proxy->searchMailbox(input.value<quint64>(), queryFrom(input), optionsFrom(input),
                                                        QDBus::Block);
    Q_UNUSED(alive);
    Q_UNUSED(search);

    // Everything sent so far arrives before the answer to this.
    QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QLatin1String(DaemonServiceName), QLatin1String(DaemonObjectPath),
                                       QLatin1String(DaemonInterfaceName), QStringLiteral("ping")),
        QDBus::Block, 5000);
    QCoreApplication::processEvents();
    current = nullptr;
    return 0;
}

#include "fuzz_dbusrecords.moc"
