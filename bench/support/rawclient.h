#ifndef RAWCLIENT_H
#define RAWCLIENT_H

#include <QDBusConnection>
#include <QObject>

class QDBusError;
class QDBusMessage;
class QEventLoop;
#include <QString>
#include <QVariantList>

// The raw counterpart of the plugin's daemon traffic: the same calls made directly with QtDBus
// on the same session-bus connection, and the daemon's requestCompleted heard through one
// subscription of its own, between listen() and stopListening(). The benchmarks keep it
// subscribed for their whole run, as the plugin's proxy is, so that both kinds of block have the
// same subscriptions and each side's completions reach both.
class RawClient : public QObject
{
    Q_OBJECT

public:
    explicit RawClient(QObject *parent = nullptr);

    bool listen();
    void stopListening();

    // A call of the daemon's operation, its answer awaited in the event loop; the int it
    // answers, or -1 on an error.
    int call(const QString &method, const QVariantList &arguments);
    // As many calls as the plugin has out at once for an account.
    static constexpr int MaxCallsOut = 256;

    // Sends the calls of one operation, each with its arguments, without reading an answer
    // until MaxCallsOut are out, as the plugin's asynchronous calls do; then one more for each
    // answer read. The answers are read in the event loop. False when one failed.
    bool callAll(const QString &method, const QList<QVariantList> &arguments);
    // Runs the event loop until completions() reaches count.
    bool waitForCompletions(int count, int timeoutMs = 60000);
    int completions() const { return m_completions; }
    void resetCompletions() { m_completions = 0; }

private slots:
    void onRequestCompleted(int code, qulonglong account, int request);
    void onAnswer(const QDBusMessage &reply);
    void onCallError(const QDBusError &error);

private:
    void sendNext();
    void answered();

    QDBusConnection m_bus;
    // The calls of the callAll() under way.
    QString m_method;
    const QList<QVariantList> *m_batch = nullptr;
    int m_next = 0;
    int m_out = 0;
    bool m_failed = false;
    int m_lastAnswer = -1;
    QEventLoop *m_answerLoop = nullptr;
    int m_completions = 0;
    int m_awaited = 0;
    QEventLoop *m_loop = nullptr;
};

#endif
