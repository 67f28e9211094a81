#include "logcapture.h"
#include "statuserrorcode.h"

#include <QTest>

#include <limits>

class tst_StatusErrorCode : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data();
    void mapping();
    void daemonNumbering_data();
    void daemonNumbering();
};

void tst_StatusErrorCode::mapping_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected");

    struct Row
    {
        const char *name;
        int code;
        int expected;
    };
    // Every listed code, the ends of every range and the neighbours just outside them.
    const Row rows[] = {
        {"200 success", 200, 0},
        {"199 below success", 199, 1037},
        {"201 above success", 201, 1037},
        {"1001 success", 1001, 0},
        {"4000 before range", 4000, 1037},
        {"4001 range start", 4001, 0},
        {"4006 range end", 4006, 0},
        {"4007 gap", 4007, 1037},
        {"4008 range start", 4008, 0},
        {"4012 range end", 4012, 0},
        {"4013 gap", 4013, 1037},
        {"4014 gap", 4014, 1037},
        {"4015 success", 4015, 0},
        {"4016 after", 4016, 1037},

        {"5 system", 5, 1026},
        {"403 system", 403, 1026},
        {"60099 system", 60099, 1026},
        {"60100 gap", 60100, 1037},
        {"60101 system", 60101, 1026},
        {"60102 system", 60102, 1026},
        {"60199 system", 60199, 1026},
        {"60200 gap", 60200, 1037},
        {"60205 system", 60205, 1026},
        {"60299 system", 60299, 1026},
        {"60300 gap", 60300, 1037},
        {"60301 system", 60301, 1026},
        {"60302 system", 60302, 1026},
        {"60399 system", 60399, 1026},

        {"500 internal", 500, 1027},
        {"999 internal", 999, 1027},

        {"401 login", 401, 1029},
        {"60201 login", 60201, 1029},
        {"60202 gap", 60202, 1037},
        {"60204 login", 60204, 1029},

        {"0 cancel", 0, 1030},
        {"1030 cancel unchanged", 1030, 1030},

        {"1 file system full", 1, 1031},
        {"507 file system full", 507, 1031},

        {"3 no connection", 3, 1034},
        {"902 no connection", 902, 1034},
        {"60000 before range", 60000, 1037},
        {"60001 no connection", 60001, 1034},
        {"60003 no connection", 60003, 1034},
        {"60103 no connection", 60103, 1034},
        {"60203 no connection", 60203, 1034},

        {"60007 not ready", 60007, 1036},

        {"400 invalid address", 400, 1038},
        {"404 invalid address", 404, 1038},

        {"501 invalid data", 501, 1039},
        {"1006 invalid data", 1006, 1039},
        {"1007 invalid data", 1007, 1039},
        {"1015 invalid data", 1015, 1039},

        {"901 timeout", 901, 1040},
        {"6008 timeout", 6008, 1040},
        {"60004 timeout", 60004, 1040},
        {"60005 timeout", 60005, 1040},
        {"60006 after timeout range", 60006, 1037},
        {"60104 timeout", 60104, 1040},

        {"-1 failed call", -1, 1037},
        {"-1000", -1000, 1037},
        {"2", 2, 1037},
        {"4", 4, 1037},
        {"402", 402, 1037},
        {"1000", 1000, 1037},
        {"int max", std::numeric_limits<int>::max(), 1037},
        {"int min", std::numeric_limits<int>::min(), 1037},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.code << row.expected;
}

void tst_StatusErrorCode::mapping()
{
    QFETCH(int, code);
    QFETCH(int, expected);

    LogCapture log;
    QCOMPARE(int(statusErrorCode(code)), expected);

    // Only a failure leaves a trace; success is returned silently.
    const QStringList lines = log.messaging();
    if (expected == 0) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
    } else {
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QLatin1String("QMailServiceAction::Status::ErrorCode(")), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QString::number(code)), qPrintable(lines.first()));
        QVERIFY2(lines.first().endsWith(QString::number(expected)), qPrintable(lines.first()));
    }
}

// What a cancellation's reason is called towards the daemon: the daemon's numbers, whatever numbers
// the QMF built against gives its enumerators. The cancel code comes back as itself.
void tst_StatusErrorCode::daemonNumbering_data()
{
    using Status = QMailServiceAction::Status;
    QTest::addColumn<Status::ErrorCode>("code");
    QTest::addColumn<int>("daemonCode");

    QTest::newRow("no error") << Status::ErrNoError << 0;
    QTest::newRow("cancel") << Status::ErrCancel << 1030;
    QTest::newRow("timeout") << Status::ErrTimeout << 1040;
    QTest::newRow("configuration") << Status::ErrConfiguration << 1037;
    QTest::newRow("not implemented") << Status::ErrNotImplemented << 1024;
    QTest::newRow("internal state reset") << Status::ErrInternalStateReset << 1041;
}

void tst_StatusErrorCode::daemonNumbering()
{
    using Status = QMailServiceAction::Status;
    QFETCH(Status::ErrorCode, code);
    QFETCH(int, daemonCode);

    QCOMPARE(daemonErrorCode(code), daemonCode);
    if (code == Status::ErrCancel)
        QCOMPARE(statusErrorCode(daemonErrorCode(code)), code);
}

QTEST_GUILESS_MAIN(tst_StatusErrorCode)
#include "tst_statuserrorcode.moc"
