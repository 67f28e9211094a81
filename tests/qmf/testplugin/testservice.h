#ifndef TESTSERVICE_H
#define TESTSERVICE_H

#include <qmailmessageservice.h>

#include <QStringList>

class TestSink;
class TestSource;

// A service that the test scripts through the meta-object, since the test cannot link the
// plugin's classes:
// - the property "calls" lists every call that reached the source, the sink or cancelOperation,
//   one line each ("retrieveAll 1", "flagMessages 3,4 <set> <unset>", "cancelOperation 1030 Cancelled by user",
//   ...);
// - dynamic properties steer the calls: "refuse" makes source and sink slots return false
//   without a signal; "completeInCall" makes them emit actionCompleted(true) before returning;
//   "quietCancel" keeps cancelOperation from reporting a status; "quietDestruction" keeps the
//   destructor from reporting ErrCancel for an unfinished action;
// - report() and reportSocketError() emit a status through updateStatus. Every other signal the
//   test emits on the service, source or sink itself.
class TestService : public QMailMessageService
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls)

public:
    explicit TestService(const QMailAccountId &account);
    ~TestService() override;

    QString service() const override;
    QMailAccountId accountId() const override;
    bool hasSource() const override;
    QMailMessageSource &source() const override;
    bool hasSink() const override;
    QMailMessageSink &sink() const override;
    bool available() const override;

    QStringList calls() const;

    // Records a call into the service and answers as the dynamic properties say.
    bool handleCall(const QString &call);

    Q_INVOKABLE void report(int code, const QString &text);
    Q_INVOKABLE void reportSocketError(int socketError);

public slots:
    bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text) override;

private:
    QMailAccountId m_account;
    TestSource *m_source;
    TestSink *m_sink;
    QStringList m_calls;
    // A call was made and neither completion nor cancellation has followed.
    bool m_busy;
};

#endif
