/*
 * Checks the translation between the daemon's status numbers and QMF's error codes in both
 * directions. One table feeds numbers to statusErrorCode() and also checks what that call logs;
 * the other feeds QMF codes to daemonErrorCode() and, for cancel and timeout, sends the result
 * back through statusErrorCode(). The two directions are not inverses in general, so each has its
 * own table. The functions are called directly, with no daemon or service involved.
 */
#include "logcapture.h"
#include "statuserrorcode.h"

#include <QTest>

#include <limits>

// Qt Test runs the private slots as tests and pairs each one with the slot of the same name plus
// "_data", so renaming one of a pair without the other leaves the test without its rows.
class tst_StatusErrorCode : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data();
    void mapping();
    void daemonNumbering_data();
    void daemonNumbering();
};

// ErrConfiguration is the fallback: the rows expect it for gaps between ranges, for negative
// numbers and for both limits of int. For example, 4006 and 4008 are successes, but 4007 between
// them must come back as ErrConfiguration. A newly mapped code needs its own row, and any
// neighbour row that expected the fallback for it has to change.
void tst_StatusErrorCode::mapping_data()
{
    using Status = QMailServiceAction::Status;
    // Column names and types must match the QFETCH lines in mapping(), which look the values up by
    // name at run time.
    QTest::addColumn<int>("code");
    QTest::addColumn<Status::ErrorCode>("expected");

    // The results by name: QMF's generations number them differently.
    struct Row
    {
        // Becomes the row's data tag, which identifies the failing code in the test output.
        const char *name;
        int code;
        Status::ErrorCode expected;
    };
    // Every listed code, the ends of every range and the neighbours just outside them.
    const Row rows[] = {
        {"200 success", 200, Status::ErrNoError},
        {"199 below success", 199, Status::ErrConfiguration},
        {"201 above success", 201, Status::ErrConfiguration},
        {"1001 success", 1001, Status::ErrNoError},
        {"4000 before range", 4000, Status::ErrConfiguration},
        {"4001 range start", 4001, Status::ErrNoError},
        {"4006 range end", 4006, Status::ErrNoError},
        {"4007 gap", 4007, Status::ErrConfiguration},
        {"4008 range start", 4008, Status::ErrNoError},
        {"4012 range end", 4012, Status::ErrNoError},
        {"4013 gap", 4013, Status::ErrConfiguration},
        {"4014 gap", 4014, Status::ErrConfiguration},
        {"4015 success", 4015, Status::ErrNoError},
        {"4016 after", 4016, Status::ErrConfiguration},

        {"5 system", 5, Status::ErrSystemError},
        {"403 system", 403, Status::ErrSystemError},
        {"60099 system", 60099, Status::ErrSystemError},
        {"60100 gap", 60100, Status::ErrConfiguration},
        {"60101 system", 60101, Status::ErrSystemError},
        {"60102 system", 60102, Status::ErrSystemError},
        {"60199 system", 60199, Status::ErrSystemError},
        {"60200 gap", 60200, Status::ErrConfiguration},
        {"60205 system", 60205, Status::ErrSystemError},
        {"60299 system", 60299, Status::ErrSystemError},
        {"60300 gap", 60300, Status::ErrConfiguration},
        {"60301 system", 60301, Status::ErrSystemError},
        {"60302 system", 60302, Status::ErrSystemError},
        {"60399 system", 60399, Status::ErrSystemError},

        {"500 internal", 500, Status::ErrInternalServer},
        {"999 internal", 999, Status::ErrInternalServer},

        {"401 login", 401, Status::ErrLoginFailed},
        {"60201 login", 60201, Status::ErrLoginFailed},
        {"60202 gap", 60202, Status::ErrConfiguration},
        {"60204 login", 60204, Status::ErrLoginFailed},

        {"0 cancel", 0, Status::ErrCancel},
        {"1030 cancel unchanged", 1030, Status::ErrCancel},

        {"1 file system full", 1, Status::ErrFileSystemFull},
        {"507 file system full", 507, Status::ErrFileSystemFull},

        {"3 no connection", 3, Status::ErrNoConnection},
        {"902 no connection", 902, Status::ErrNoConnection},
        {"60000 before range", 60000, Status::ErrConfiguration},
        {"60001 no connection", 60001, Status::ErrNoConnection},
        {"60003 no connection", 60003, Status::ErrNoConnection},
        {"60103 no connection", 60103, Status::ErrNoConnection},
        {"60203 no connection", 60203, Status::ErrNoConnection},

        {"60007 not ready", 60007, Status::ErrConnectionNotReady},

        {"400 invalid address", 400, Status::ErrInvalidAddress},
        {"404 invalid address", 404, Status::ErrInvalidAddress},

        {"501 invalid data", 501, Status::ErrInvalidData},
        {"1006 invalid data", 1006, Status::ErrInvalidData},
        {"1007 invalid data", 1007, Status::ErrInvalidData},
        {"1015 invalid data", 1015, Status::ErrInvalidData},

        {"901 timeout", 901, Status::ErrTimeout},
        {"6008 timeout", 6008, Status::ErrTimeout},
        {"60004 timeout", 60004, Status::ErrTimeout},
        {"60005 timeout", 60005, Status::ErrTimeout},
        {"60006 after timeout range", 60006, Status::ErrConfiguration},
        {"60104 timeout", 60104, Status::ErrTimeout},
        {"1040, a call that ran out", 1040, Status::ErrTimeout},
        {"1039 below the code of a call that ran out", 1039, Status::ErrConfiguration},
        {"1041 above the code of a call that ran out", 1041, Status::ErrConfiguration},

        {"-1 failed call", -1, Status::ErrConfiguration},
        {"-1000", -1000, Status::ErrConfiguration},
        {"2", 2, Status::ErrConfiguration},
        {"4", 4, Status::ErrConfiguration},
        {"402", 402, Status::ErrConfiguration},
        {"1000", 1000, Status::ErrConfiguration},
        {"int max", std::numeric_limits<int>::max(), Status::ErrConfiguration},
        {"int min", std::numeric_limits<int>::min(), Status::ErrConfiguration},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.code << row.expected;
}

void tst_StatusErrorCode::mapping()
{
    QFETCH(int, code);
    QFETCH(QMailServiceAction::Status::ErrorCode, expected);

    // Has to exist before the call below, or the line that call logs would be missed. Being local,
    // it is set up anew for each row.
    LogCapture log;
    QCOMPARE(statusErrorCode(code), expected);

    // Only a failure leaves a trace; success is returned silently.
    const QStringList lines = log.messaging();
    // Relies on ErrNoError being the enumerator with value zero. Code 200 takes this branch; code
    // 0 does not, since it maps to ErrCancel.
    if (expected == 0) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        // Exactly one line per failure, so a second message added to the mapping would fail here.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String("QMailServiceAction::Status::ErrorCode(")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QString::number(code)), qPrintable(lines.first()));
        // The line must end with the numeric result. Taking the number from the enumerator keeps
        // the check valid whichever numbering QMF uses.
        QVERIFY2(lines.first().endsWith(QString::number(int(expected))), qPrintable(lines.first()));
    }
}

// What a cancellation's reason is called towards the daemon: the daemon's numbers, whatever numbers
// the QMF built against gives its enumerators. The cancel code comes back as itself, and so does
// the timeout, the code under which a call that ran out is reported.
void tst_StatusErrorCode::daemonNumbering_data()
{
    using Status = QMailServiceAction::Status;
    QTest::addColumn<Status::ErrorCode>("code");
    QTest::addColumn<int>("daemonCode");

    // This does not survive the way back: statusErrorCode(0) is ErrCancel, as the mapping table
    // shows.
    QTest::newRow("no error") << Status::ErrNoError << 0;
    QTest::newRow("cancel") << Status::ErrCancel << 1030;
    QTest::newRow("timeout") << Status::ErrTimeout << 1040;
    QTest::newRow("configuration") << Status::ErrConfiguration << 1037;
    QTest::newRow("not implemented") << Status::ErrNotImplemented << 1024;
    // Also one-way: statusErrorCode(1041) gives the fallback, ErrConfiguration.
    QTest::newRow("internal state reset") << Status::ErrInternalStateReset << 1041;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Codes of the current line that the daemon has no number for are cancellations to it.
    QTest::newRow("no SSL support") << Status::ErrNoSslSupport << 1030;
    QTest::newRow("untrusted certificates") << Status::ErrUntrustedCertificates << 1030;
#endif
}

void tst_StatusErrorCode::daemonNumbering()
{
    using Status = QMailServiceAction::Status;
    QFETCH(Status::ErrorCode, code);
    QFETCH(int, daemonCode);

    QCOMPARE(daemonErrorCode(code), daemonCode);
    // Limited to the two codes that survive the round trip, such as ErrTimeout to 1040 and back to
    // ErrTimeout. Running it for the other rows would fail, for instance ErrNoError, which becomes
    // 0 and returns as ErrCancel.
    if (code == Status::ErrCancel || code == Status::ErrTimeout)
        QCOMPARE(statusErrorCode(daemonErrorCode(code)), code);
    // Ties timedOutCode() to the same 1040, so that a call that ran out and a cancellation because
    // of a timeout carry one number.
    if (code == Status::ErrTimeout)
        QCOMPARE(timedOutCode(), daemonCode);
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included afterwards
// because the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(tst_StatusErrorCode)
#include "tst_statuserrorcode.moc"
