/*
 * Records each call that arrives through its source, its sink or cancelOperation as a line of
 * text, and answers as dynamic properties tell it, so that a test can play a mail service's part.
 * handleCall marks the service busy; a completion or a cancellation takes the mark away, and the
 * destructor reports ErrCancel when the mark is still there.
 */
#include "testservice.h"

#include "testsink.h"
#include "testsource.h"

TestService::TestService(const QMailAccountId &account)
    : m_account(account)
    , m_source(new TestSource(this))
    , m_sink(new TestSink(this))
    , m_busy(false)
{
    // Connected in the constructor, so it runs ahead of slots connected later: whoever hears of
    // the completion finds the service idle already.
    connect(this, QOverload<bool>::of(&QMailMessageService::actionCompleted), this, [this]() { m_busy = false; });
}

TestService::~TestService()
{
    // Like a real service, an unfinished action is reported as cancelled on the way out.
    if (m_busy && !property("quietDestruction").toBool())
        updateStatus(QMailServiceAction::Status::ErrCancel, QStringLiteral("service destroyed"), m_account);
}

QString TestService::service() const
{
    return QStringLiteral("testservice");
}

QMailAccountId TestService::accountId() const
{
    return m_account;
}

bool TestService::hasSource() const
{
    // A service of sending only, for the server's handling of such accounts.
    return !property("noSource").toBool();
}

QMailMessageSource &TestService::source() const
{
    return *m_source;
}

bool TestService::hasSink() const
{
    return true;
}

QMailMessageSink &TestService::sink() const
{
    return *m_sink;
}

bool TestService::available() const
{
    return true;
}

QStringList TestService::calls() const
{
    return m_calls;
}

bool TestService::handleCall(const QString &call)
{
    m_calls.append(call);
    // Set before the completion below, whose signal clears it again.
    m_busy = true;
    if (property("refuse").toBool())
        return false;
    if (property("completeInCall").toBool())
        emit actionCompleted(true);
    return true;
}

void TestService::report(int code, const QString &text)
{
    updateStatus(static_cast<QMailServiceAction::Status::ErrorCode>(code), text, m_account);
}

void TestService::reportSocketError(int socketError)
{
    updateStatus(socketError, QStringLiteral("socket"), m_account);
}

bool TestService::cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text)
{
    m_calls.append(QStringLiteral("cancelOperation %1 %2").arg(int(code)).arg(text));
    if (m_busy && !property("quietCancel").toBool())
        updateStatus(code, QStringLiteral("cancelled by service"), m_account);
    // Cleared after the report, which depends on it; the destructor then has nothing left to
    // cancel.
    m_busy = false;
    return true;
}
