/*
 * Loads mail account settings into the settings editor, saves them back and compares the stored
 * strings with what went in. Each test row builds a fresh configuration, hands it to an editor
 * with displayConfiguration, and reads the result after updateAccount has written to the same
 * configuration. Edits are made through the form's child widgets, found by object name, so those
 * names are part of what the tests depend on. Expected passwords go through QMF's own encoder and
 * are compared in encoded form.
 */
#include "zelsettings.h"

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailserviceconfiguration.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

const QString zelmail = QStringLiteral("zelmail");

// QMF's own encoding, which is protected, to store a password as any other QMF writer would.
class QmfEncoding : public QMailServiceConfiguration
{
public:
    using QMailServiceConfiguration::encodeValue;
};

// Fills in a server and an encoded password so that a row only has to name the value it is about.
QMailAccountConfiguration configurationWith(const QString &key, const QString &value)
{
    QMailAccountConfiguration config;
    config.addServiceConfiguration(zelmail);
    QMailAccountConfiguration::ServiceConfiguration &service = config.serviceConfiguration(zelmail);
    service.setValue(QStringLiteral("server"), QStringLiteral("mail.example.com"));
    service.setValue(QStringLiteral("password"), QmfEncoding::encodeValue(QStringLiteral("old secret")));
    // Set last, so a key of "server" or "password" replaces the default above instead of being
    // overwritten by it.
    service.setValue(key, value);
    return config;
}

QString storedValue(const QMailAccountConfiguration &config, const QString &key)
{
    return config.serviceConfiguration(zelmail).value(key);
}

// What the user does to a field: a new text for a line edit, a choice index for the combo box.
void changeField(ZelSettings &editor, const QString &field, const QString &text)
{
    // For a combo box the text is an index: "1" selects the second entry. Text that is no number
    // would become 0 and select the first.
    if (auto *choice = editor.findChild<QComboBox *>(field))
        choice->setCurrentIndex(text.toInt());
    else if (auto *line = editor.findChild<QLineEdit *>(field))
        line->setText(text);
    else
        QFAIL(qPrintable(QStringLiteral("no field %1").arg(field)));
}

QLabel *passwordMessage(const ZelSettings &editor)
{
    return editor.findChild<QLabel *>(QStringLiteral("passwordMessage"));
}

} // namespace

// What the settings editor stores for values that its form cannot show as they are stored, and
// for a password that QMF's encoded form cannot hold.
class tst_StoredValues : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot once for each row that the function of the same name with _data adds.
    void valueTheFormCannotShow_data();
    void valueTheFormCannotShow();
    void passwordOutsideLatin1IsRefused_data();
    void passwordOutsideLatin1IsRefused();
};

void tst_StoredValues::valueTheFormCannotShow_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("changedTo");
    QTest::addColumn<QString>("storedAfterChange");

    // Longer than the 32767 characters a QLineEdit holds by default, so the field can only show a
    // shortened text.
    const QString longText(40000, QLatin1Char('x'));
    QTest::newRow("encryption without a choice") << "encryption" << "5" << "encryptionIncoming" << "1" << "1";
    QTest::newRow("negative encryption") << "encryption" << "-3" << "encryptionIncoming" << "0" << "0";
    QTest::newRow("port that is no number") << "port" << "abc" << "mailPortInput" << "443" << "443";
    // As a number this equals 443, so a save that went through an integer would lose the zero.
    QTest::newRow("port with a leading zero") << "port" << "0443" << "mailPortInput" << "8443" << "8443";
    QTest::newRow("password that does not decode")
        << "password" << "%%%" << "mailPasswInput" << "new" << QmfEncoding::encodeValue(QStringLiteral("new"));
    // 80 bytes give 108 base64 characters on one line. Encoding the same password again with line
    // breaks would give a different string, although the password is the same.
    QTest::newRow("password encoded without line breaks")
        << "password" << QString::fromLatin1(QByteArray(80, 'p').toBase64()) << "mailPasswInput" << "new"
        << QmfEncoding::encodeValue(QStringLiteral("new"));
    QTest::newRow("user name longer than the field") << "username" << longText << "mailUserInput" << "jane" << "jane";
    QTest::newRow("server longer than the field") << "server" << longText << "mailServerInput" << "mx" << "mx";
    QTest::newRow("e-mail longer than the field") << "email" << longText << "mailEmailInput" << "j@x" << "j@x";
}

void tst_StoredValues::valueTheFormCannotShow()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, field);
    QFETCH(QString, changedTo);
    QFETCH(QString, storedAfterChange);

    // Accepted unchanged, the value stays exactly as stored, and the account's fields follow it.
    QMailAccountConfiguration config = configurationWith(key, stored);
    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), config);
    QMailAccount account;
    QVERIFY(editor.updateAccount(&account, &config));
    QCOMPARE(storedValue(config, key), stored);
    // Compared with the stored value, not the field's text: in the row with the long server, all
    // 40000 characters must reach the account.
    QCOMPARE(account.customField(QStringLiteral("HostName")), storedValue(config, QStringLiteral("server")));
    QCOMPARE(account.customField(QStringLiteral("UserName")), storedValue(config, QStringLiteral("username")));

    // Once the user changes that field, the new value is stored as usual.
    changeField(editor, field, changedTo);
    // The same editor saves a second time, so an earlier save that kept the stored value must not
    // hide a later edit.
    QVERIFY(editor.updateAccount(&account, &config));
    QCOMPARE(storedValue(config, key), storedAfterChange);
}

void tst_StoredValues::passwordOutsideLatin1IsRefused_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("storable");

    // QMF's encoded form holds the Latin-1 bytes of the text.
    QTest::newRow("euro sign") << QStringLiteral("secret\u20ac1") << false;
    // The escape takes exactly four hex digits, so the final 1 is a separate character after
    // U+0100.
    QTest::newRow("U+0100, the first character beyond Latin-1") << QStringLiteral("secret\u01001") << false;
    QTest::newRow("U+00FF, the last character of Latin-1") << QStringLiteral("secret\u00ff1") << true;
    QTest::newRow("Latin-1 beyond ASCII") << QStringLiteral("secr\u00e9t1") << true;
}

void tst_StoredValues::passwordOutsideLatin1IsRefused()
{
    QFETCH(QString, password);
    QFETCH(bool, storable);
    QMailAccountConfiguration config = configurationWith(QStringLiteral("server"), QStringLiteral("mail.example.com"));
    // Copied before any save, to compare every value of the service after a refusal.
    const QMailAccountConfiguration before = config;
    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), config);
    QVERIFY(passwordMessage(editor));
    // The editor is never shown, so isVisible would be false either way; isHidden tells whether
    // the label itself was hidden.
    QVERIFY(passwordMessage(editor)->isHidden());

    changeField(editor, QStringLiteral("mailPasswInput"), password);
    // A second, valid edit shows that a refused password holds back the other fields too.
    changeField(editor, QStringLiteral("mailServerInput"), QStringLiteral("other.example.com"));
    QMailAccount account;
    QCOMPARE(editor.updateAccount(&account, &config), storable);
    QCOMPARE(passwordMessage(editor)->isHidden(), storable);
    if (!storable) {
        // Nothing is written, and the form says why.
        QCOMPARE(config.serviceConfiguration(zelmail).values(), before.serviceConfiguration(zelmail).values());
        QVERIFY(passwordMessage(editor)->text().contains(QStringLiteral("Latin-1")));

        // Mended, the form takes it.
        password = QStringLiteral("secr\u00e9t1");
        changeField(editor, QStringLiteral("mailPasswInput"), password);
        // The message must go as soon as the text changes, before the next save.
        QVERIFY(passwordMessage(editor)->isHidden());
        QVERIFY(editor.updateAccount(&account, &config));
    }
    QCOMPARE(storedValue(config, QStringLiteral("password")), QmfEncoding::encodeValue(password));
    // In the refused rows the server was typed before the refusal and not again, so the form must
    // have kept that edit.
    QCOMPARE(storedValue(config, QStringLiteral("server")), QStringLiteral("other.example.com"));
}

// Widgets need a QApplication, which this main function creates when the test is built with Qt
// Widgets.
QTEST_MAIN(tst_StoredValues)
#include "tst_storedvalues.moc"
