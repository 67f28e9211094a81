/*
 * Checks how the settings of one mail service travel between a QMF account configuration and the
 * objects that read, write and display them. The first group of tests goes through
 * ZelConfiguration and ZelConfigurationEditor alone, comparing typed values with the raw key and
 * value text underneath. The Qt 5 group then drives ZelSettings: displayConfiguration fills the
 * fields, a test changes some of them, and updateAccount writes both the QMailAccount and the
 * configuration. The tests share no state, as each builds its own configuration, and widgets are
 * found by object name, so renaming a widget in the form breaks the lookups here.
 */
#include "logcapture.h"
#include "zelconfiguration.h"
#include "zelconfigurationeditor.h"
// The settings widget and its configurator exist with QMF's Qt 5 generation only; the
// configuration classes are tested on both.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include "zelconfigurator.h"
#include "zelsettings.h"
#endif

#include <qmailaccount.h>
#include <qmailaccountconfiguration.h>
#include <qmailmessage.h>
#include <qmailserviceconfiguration.h>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QValidator>

#include <cstddef>
#include <memory>
#include <type_traits>

namespace {

// The service name that keys the configuration. It has to match exactly: newAccountShowsDefaults
// expects a service called "Zelmail" to be treated as absent.
const QString zelmail = QStringLiteral("zelmail");

// Reaches QMF's own encoding of secrets, which is protected, to store a password the way any
// other QMF writer would.
class QmfEncoding : public QMailServiceConfiguration
{
public:
    using QMailServiceConfiguration::encodeValue;
};

using Values = QMap<QString, QString>;

// Builds a configuration that holds the service even when the values are empty. Tests rely on this
// to tell a missing key from a missing service.
QMailAccountConfiguration configurationWith(const Values &values)
{
    QMailAccountConfiguration config;
    config.addServiceConfiguration(zelmail);
    // Has to be a reference: the values set in the loop must land in config itself, not in a copy
    // that is dropped on return.
    QMailAccountConfiguration::ServiceConfiguration &service = config.serviceConfiguration(zelmail);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        service.setValue(it.key(), it.value());
    return config;
}

// Returns the whole map rather than chosen keys, so comparing it with an expected map also fails
// on a key that was written in addition.
Values storedValues(const QMailAccountConfiguration &config)
{
    return config.serviceConfiguration(zelmail).values();
}

QString storedValue(const QMailAccountConfiguration &config, const QString &key)
{
    return config.serviceConfiguration(zelmail).value(key);
}

// The numbers that the reader offers, by the key they are stored under.
int numberFor(const ZelConfiguration &config, const QString &key)
{
    if (key == QLatin1String("port"))
        return config.mailPort();
    if (key == QLatin1String("encryption"))
        return config.mailEncryption();
    if (key == QLatin1String("callTimeout"))
        return config.callTimeout();
    // Any key not handled above ends up here, so a new numeric key needs its own branch or its
    // rows would test the push flag. The bool becomes 1 or 0 to fit the int column: a stored "2"
    // is expected as 1.
    return config.pushEnabled() ? 1 : 0;
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// Finds a descendant by type and object name; layouts work too, since they are QObjects. A const
// form still yields a modifiable child, which lets tests keep the editor itself const. The result
// is null after the warning, so callers that go on to use it should check it first.
template <typename T>
T *formChild(const QWidget &form, const QString &name)
{
    T *child = form.findChild<T *>(name);
    if (!child)
        qWarning("the form has no %s named %s", T::staticMetaObject.className(), qPrintable(name));
    return child;
}

// The placeholder text makes a missing field fail both kinds of check made with it: comparisons
// with an expected text and the isEmpty() checks for a new account.
QString fieldText(const ZelSettings &editor, const QString &name)
{
    QLineEdit *field = formChild<QLineEdit>(editor, name);
    return field ? field->text() : QStringLiteral("<missing>");
}

// A missing field leaves only the warning and changes nothing, so the test has to notice through
// what is stored afterwards.
void setFieldText(ZelSettings &editor, const QString &name, const QString &text)
{
    if (QLineEdit *field = formChild<QLineEdit>(editor, name))
        field->setText(text);
}

// Where Tab moves on from the widget: the focus chain also holds the labels, which take no focus.
QWidget *nextTabStop(QWidget *widget)
{
    QWidget *next = widget->nextInFocusChain();
    // The focus chain is a ring, so the walk must stop on coming back to its start. If nothing
    // else accepts Tab, the result is the widget itself.
    while (next != widget && !(next->focusPolicy() & Qt::TabFocus))
        next = next->nextInFocusChain();
    return next;
}

QComboBox *encryptionChoice(const ZelSettings &editor)
{
    return formChild<QComboBox>(editor, QStringLiteral("encryptionIncoming"));
}

// A stored account of this service with every key set.
QMailAccountConfiguration fullConfiguration()
{
    // Holds the seven keys that the form's fields fill; pushEnabled, callTimeout, version and
    // servicetype are absent. The values are picked to expose changes: spaces around the user name
    // would show trimming, the password has a non-ASCII letter and a line feed, and port 443 and
    // encryption 1 differ from the defaults 80 and 0.
    return configurationWith({{QStringLiteral("username"), QStringLiteral(" jane.doe ")},
                              {QStringLiteral("password"), QmfEncoding::encodeValue(QStringLiteral("s3cr\u00e9t\npass"))},
                              {QStringLiteral("server"), QStringLiteral("mail.example.com")},
                              {QStringLiteral("port"), QStringLiteral("443")},
                              {QStringLiteral("encryption"), QStringLiteral("1")},
                              {QStringLiteral("email"), QStringLiteral("jane@example.com")},
                              {QStringLiteral("domain"), QStringLiteral("EXAMPLE")}});
}

// The exact status word expected after updateAccount. Flags not listed here, such as UserRemovable
// or CanCreateFolders, must be off afterwards, because the test compares the full word.
quint64 zelmailStatus()
{
    return QMailAccount::Enabled | QMailAccount::CanTransmit | QMailAccount::CanRetrieve | QMailAccount::MessageSource
         | QMailAccount::MessageSink | QMailAccount::UseSmartReply | QMailAccount::UserEditable;
}

#endif

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot ending in _data
// first, to fill the table for the slot of the same name. The class has no fields, so a test can
// be run alone or moved without affecting the others.
class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    // Reading and writing the service configuration.
    void numbersAndDefaults_data();
    void numbersAndDefaults();
    void textsAreStoredAsGiven();
    void numbersAreStoredInDecimal_data();
    void numbersAreStoredInDecimal();
    void passwordIsStoredInQmfEncoding_data();
    void passwordIsStoredInQmfEncoding();
    void passwordReadsQmfEncodedText();
    void editorWritesOnlyItsOwnConfiguration();

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // The generated form.
    void formFields_data();
    void formFields();
    void formFrame();
    void formMembersInDeclaredOrder();
    void formOnAnyWidget();

    // Showing and storing an account.
    void newAccountShowsDefaults_data();
    void newAccountShowsDefaults();
    void storedAccountIsShown();
    void newAccountIsStoredAsZelmail();
    void storedAccountRoundTrips();
    void existingServiceKeepsOtherKeys();
    void portFieldIsStored_data();
    void portFieldIsStored();
    void portValidator_data();
    void portValidator();
    void typingIntoPortField_data();
    void typingIntoPortField();
    void statusWordIsReplaced_data();
    void statusWordIsReplaced();
    void customFieldsFollowTheFields();
    void passwordIsNeitherShownNorLogged();

    // The configurator's editors.
    void configuratorEditors_data();
    void configuratorEditors();
#endif
};

void tst_Settings::numbersAndDefaults_data()
{
    QTest::addColumn<QString>("key");
    // Separates a missing key from one stored with empty text, which can read differently: a
    // missing port gives 80, an empty one gives 0.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("expected");

    // The default 80 stands in for an absent key only. Text that is present but is no number, like
    // "abc" or "", reads as 0.
    QTest::newRow("port missing reads 80") << "port" << false << QString() << 80;
    QTest::newRow("port abc reads 0") << "port" << true << "abc" << 0;
    QTest::newRow("port 443") << "port" << true << "443" << 443;
    QTest::newRow("port present but empty reads 0") << "port" << true << "" << 0;
    QTest::newRow("encryption missing reads 0") << "encryption" << false << QString() << 0;
    QTest::newRow("encryption 1") << "encryption" << true << "1" << 1;
    // The flag is a number too: any nonzero value tested turns push on, while text that does not
    // parse counts as 0 and leaves it off.
    QTest::newRow("pushEnabled missing is off") << "pushEnabled" << false << QString() << 0;
    QTest::newRow("pushEnabled 0 is off") << "pushEnabled" << true << "0" << 0;
    QTest::newRow("pushEnabled 1 is on") << "pushEnabled" << true << "1" << 1;
    QTest::newRow("pushEnabled 2 is on") << "pushEnabled" << true << "2" << 1;
    QTest::newRow("pushEnabled abc is off") << "pushEnabled" << true << "abc" << 0;
    // Unlike the form's numbers, a bad call limit must not become 0: that would be QtDBus's
    // own 25 s again.
    QTest::newRow("callTimeout missing reads 25000") << "callTimeout" << false << QString() << 25000;
    // The accepted range is 1 to 60000 with both ends included. Values outside it are not clamped
    // to the nearest end: 60001 gives 25000, not 60000.
    QTest::newRow("callTimeout 250") << "callTimeout" << true << "250" << 250;
    QTest::newRow("callTimeout 1 is the smallest") << "callTimeout" << true << "1" << 1;
    QTest::newRow("callTimeout 60000 is the largest") << "callTimeout" << true << "60000" << 60000;
    QTest::newRow("callTimeout 60001 reads 25000") << "callTimeout" << true << "60001" << 25000;
    QTest::newRow("callTimeout 0 reads 25000") << "callTimeout" << true << "0" << 25000;
    QTest::newRow("callTimeout -1 reads 25000") << "callTimeout" << true << "-1" << 25000;
    QTest::newRow("callTimeout abc reads 25000") << "callTimeout" << true << "abc" << 25000;
    QTest::newRow("callTimeout empty reads 25000") << "callTimeout" << true << "" << 25000;
    // The whole text has to be a number; leading digits are not enough, so "12s" does not read as
    // 12.
    QTest::newRow("callTimeout 12s reads 25000") << "callTimeout" << true << "12s" << 25000;
    // 99999999999 is larger than the int maximum of 2147483647, so the conversion itself has to
    // fail and lead to the default, not to a truncated number that might fall within the range.
    QTest::newRow("callTimeout beyond int reads 25000") << "callTimeout" << true << "99999999999" << 25000;
}

void tst_Settings::numbersAndDefaults()
{
    QFETCH(QString, key);
    QFETCH(bool, present);
    QFETCH(QString, stored);

    // Without a value the service still exists but has no keys, so the row exercises the default
    // of the key and not the handling of an absent service.
    const QMailAccountConfiguration config = present ? configurationWith({{key, stored}}) : configurationWith({});

    // Both ways of opening the service configuration read the same text.
    QTEST(numberFor(ZelConfiguration(config), key), "expected");
    QTEST(numberFor(ZelConfiguration(config.serviceConfiguration(zelmail)), key), "expected");
}

// Covers the plain text settings in both directions. The samples carry spaces at the ends and a
// tab inside, so trimming or whitespace normalization on the way in or out would fail the test.
void tst_Settings::textsAreStoredAsGiven()
{
    QMailAccountConfiguration config = configurationWith({});
    const ZelConfiguration empty(config);
    QVERIFY(empty.mailEmail().isEmpty());
    QVERIFY(empty.mailDomain().isEmpty());
    QVERIFY(empty.mailUserName().isEmpty());
    QVERIFY(empty.mailServer().isEmpty());
    QVERIFY(empty.mailPassword().isEmpty());

    // The editor works on the configuration behind the pointer, and its setters take effect at
    // once: the stored values are compared below without any save step in between.
    ZelConfigurationEditor editor(&config);
    editor.setMailEmail(QStringLiteral("jane@example.com"));
    editor.setMailDomain(QStringLiteral(" CORP "));
    editor.setMailUserName(QStringLiteral("jane\tdoe"));
    editor.setMailServer(QStringLiteral("mail.example.com "));

    const Values expected{{QStringLiteral("email"), QStringLiteral("jane@example.com")},
                          {QStringLiteral("domain"), QStringLiteral(" CORP ")},
                          {QStringLiteral("username"), QStringLiteral("jane\tdoe")},
                          {QStringLiteral("server"), QStringLiteral("mail.example.com ")}};
    // Equality of the whole map also shows that neither creating the editor nor using these four
    // setters adds other keys, such as a version or a default port.
    QCOMPARE(storedValues(config), expected);

    const ZelConfiguration reader(config);
    QCOMPARE(reader.mailEmail(), expected.value(QStringLiteral("email")));
    QCOMPARE(reader.mailDomain(), expected.value(QStringLiteral("domain")));
    QCOMPARE(reader.mailUserName(), expected.value(QStringLiteral("username")));
    QCOMPARE(reader.mailServer(), expected.value(QStringLiteral("server")));
}

void tst_Settings::numbersAreStoredInDecimal_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("stored");

    // Zero has to be written as "0" and not left out. For the port this matters, since an absent
    // key would read back as 80.
    QTest::newRow("port 0") << "port" << 0 << "0";
    QTest::newRow("port 65535") << "port" << 65535 << "65535";
    QTest::newRow("encryption 1") << "encryption" << 1 << "1";
    QTest::newRow("encryption 0") << "encryption" << 0 << "0";
    QTest::newRow("callTimeout 1500") << "callTimeout" << 1500 << "1500";
}

void tst_Settings::numbersAreStoredInDecimal()
{
    QFETCH(QString, key);
    QFETCH(int, number);

    QMailAccountConfiguration config = configurationWith({});
    ZelConfigurationEditor editor(&config);
    if (key == QLatin1String("port"))
        editor.setMailPort(number);
    else if (key == QLatin1String("callTimeout"))
        editor.setCallTimeout(number);
    else
        editor.setMailEncryption(number);

    // The setter must have written its own key and nothing else, as the configuration began with
    // no keys.
    QCOMPARE(storedValues(config).keys(), QStringList{key});
    QTEST(storedValue(config, key), "stored");
    // Reads the number back through ZelConfiguration, so that the writer and the reader are held
    // to the same key and format.
    QCOMPARE(numberFor(ZelConfiguration(config), key), number);
}

void tst_Settings::passwordIsStoredInQmfEncoding_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("stored");

    // Base64 of the Latin-1 bytes, line feeds sent as CR LF, lines broken after 76 characters.
    QTest::newRow("plain") << "secret" << "c2VjcmV0";
    // The line feed is sent as two bytes, so "a\nb" becomes 61 0D 0A 62. The first three bytes
    // give "YQ0K" and the last one gives "Yg==".
    QTest::newRow("line feed becomes CR LF") << "a\nb" << "YQ0KYg==";
    // The two umlauts take one byte each in Latin-1, making 8 bytes and therefore 12 Base64
    // characters including one "=". UTF-8 would need 10 bytes and give a different text.
    QTest::newRow("Latin-1 bytes") << QStringLiteral("p\u00e4ssw\u00f6rd") << "cORzc3f2cmQ=";
    // 57 bytes are 19 groups of three, and "xxx" encodes to "eHh4", which fills exactly 76
    // characters with no line break at the end. The next row has 60 bytes: its 20th group goes on
    // a second line after CR LF.
    QTest::newRow("76 characters stay on one line") << QString(57, QLatin1Char('x')) << QStringLiteral("eHh4").repeated(19);
    QTest::newRow("longer text is wrapped after 76 characters")
        << QString(60, QLatin1Char('x')) << QStringLiteral("eHh4").repeated(19) + QStringLiteral("\r\neHh4");
    QTest::newRow("empty") << "" << "";
}

// Compares the stored text with fixed strings instead of encoding the expectation by the same
// route, then reads it back. CR LF must turn into a plain line feed again for the password to
// compare equal.
void tst_Settings::passwordIsStoredInQmfEncoding()
{
    QFETCH(QString, password);
    QFETCH(QString, stored);

    QMailAccountConfiguration config = configurationWith({});
    ZelConfigurationEditor editor(&config);
    editor.setMailPassword(password);

    QCOMPARE(storedValue(config, QStringLiteral("password")), stored);
    QCOMPARE(ZelConfiguration(config).mailPassword(), password);
}

void tst_Settings::passwordReadsQmfEncodedText()
{
    const QString password = QStringLiteral("line one\nline two, long enough to be wrapped by QMF's encoding of secrets");
    const QMailAccountConfiguration config
        = configurationWith({{QStringLiteral("password"), QmfEncoding::encodeValue(password)}});
    // Makes sure the sample really is wrapped, so the next check covers joining the lines again.
    // With its line feed sent as CR LF the text has 74 bytes, more than the 57 that fit on one
    // line.
    QVERIFY(storedValue(config, QStringLiteral("password")).contains(QLatin1String("\r\n")));
    QCOMPARE(ZelConfiguration(config).mailPassword(), password);
}

void tst_Settings::editorWritesOnlyItsOwnConfiguration()
{
    // The mail store hands out copies that share their data with the stored configuration: an
    // edit must not reach the store before the store is asked to update it.
    const QMailAccountConfiguration original = configurationWith({{QStringLiteral("server"), QStringLiteral("old")}});
    QMailAccountConfiguration copy = original;

    ZelConfigurationEditor editor(&copy);
    editor.setMailServer(QStringLiteral("new"));

    QCOMPARE(storedValue(copy, QStringLiteral("server")), QStringLiteral("new"));
    // Fails if the editor writes into the shared data without detaching the copy first.
    QCOMPARE(storedValue(original, QStringLiteral("server")), QStringLiteral("old"));
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// One row for each widget in the grid, seven labels in column 0 and their inputs in column 1. Text
// and buddy are checked for labels only, so the input rows leave them empty. For the domain and
// email labels an empty buddy is a real expectation: no buddy is set.
void tst_Settings::formFields_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("buddy");

    const QSizePolicy::Policy minimum = QSizePolicy::Minimum;
    const QSizePolicy::Policy expanding = QSizePolicy::Expanding;
    const QSizePolicy::Policy fixed = QSizePolicy::Fixed;
    // Rows 5 and 6 keep the defaults of their widget classes.
    const QSizePolicy labelDefault = QLabel().sizePolicy();
    // Taken from fresh widgets instead of being spelled out, so the expectation follows the
    // policies of the Qt in use.
    const QSizePolicy lineEditDefault = QLineEdit().sizePolicy();

    QTest::newRow("usernameLabel") << "usernameLabel" << "QLabel" << 0 << 0 << minimum << minimum << "Username" << "mailUserInput";
    QTest::newRow("mailUserInput") << "mailUserInput" << "QLineEdit" << 0 << 1 << expanding << fixed << "" << "";
    QTest::newRow("passwordLabel") << "passwordLabel" << "QLabel" << 1 << 0 << minimum << minimum << "Password" << "mailPasswInput";
    QTest::newRow("mailPasswInput") << "mailPasswInput" << "QLineEdit" << 1 << 1 << expanding << fixed << "" << "";
    QTest::newRow("serverLabel") << "serverLabel" << "QLabel" << 2 << 0 << minimum << minimum << "Server" << "mailServerInput";
    QTest::newRow("mailServerInput") << "mailServerInput" << "QLineEdit" << 2 << 1 << expanding << fixed << "" << "";
    QTest::newRow("portLabel") << "portLabel" << "QLabel" << 3 << 0 << minimum << minimum << "Port" << "mailPortInput";
    QTest::newRow("mailPortInput") << "mailPortInput" << "QLineEdit" << 3 << 1 << expanding << fixed << "" << "";
    QTest::newRow("lblEncryptionIncoming") << "lblEncryptionIncoming" << "QLabel" << 4 << 0 << minimum << minimum << "Encryption"
                                           << "encryptionIncoming";
    QTest::newRow("encryptionIncoming") << "encryptionIncoming" << "QComboBox" << 4 << 1 << expanding << fixed << "" << "";
    QTest::newRow("domainLabel") << "domainLabel" << "QLabel" << 5 << 0 << labelDefault.horizontalPolicy()
                                 << labelDefault.verticalPolicy() << "Domain" << "";
    QTest::newRow("mailDomainInput") << "mailDomainInput" << "QLineEdit" << 5 << 1 << lineEditDefault.horizontalPolicy()
                                     << lineEditDefault.verticalPolicy() << "" << "";
    QTest::newRow("emailLabel") << "emailLabel" << "QLabel" << 6 << 0 << labelDefault.horizontalPolicy()
                                << labelDefault.verticalPolicy() << "Email" << "";
    QTest::newRow("mailEmailInput") << "mailEmailInput" << "QLineEdit" << 6 << 1 << lineEditDefault.horizontalPolicy()
                                    << lineEditDefault.verticalPolicy() << "" << "";
}

void tst_Settings::formFields()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QString, buddy);

    const ZelSettings editor;
    QWidget *widget = formChild<QWidget>(editor, name);
    QVERIFY(widget);
    // Compares the name of the most derived class, so a subclass of the expected widget would fail
    // here, where a qobject_cast would accept it.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->parentWidget(), &editor);

    QGridLayout *grid = formChild<QGridLayout>(editor, QStringLiteral("gridLayout"));
    QVERIFY(grid);
    // indexOf gives -1 for a widget that the grid does not manage. That has to be ruled out before
    // the index is used for the position and the item.
    const int index = grid->indexOf(widget);
    QVERIFY(index >= 0);
    int row = -1;
    int column = -1;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    QTEST(row, "row");
    QTEST(column, "column");
    QCOMPARE(rowSpan, 1);
    QCOMPARE(columnSpan, 1);
    // An empty alignment means the widget fills its cell; an alignment flag would keep it at its
    // preferred size instead.
    QCOMPARE(grid->itemAt(index)->alignment(), Qt::Alignment());

    const QSizePolicy policy = widget->sizePolicy();
    QTEST(policy.horizontalPolicy(), "horizontal");
    QTEST(policy.verticalPolicy(), "vertical");
    QCOMPARE(policy.horizontalStretch(), 0);
    QCOMPARE(policy.verticalStretch(), 0);

    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        // A label without a buddy is mapped to an empty name, which lets the same comparison cover
        // labels with and without one.
        QCOMPARE(label->buddy() ? label->buddy()->objectName() : QString(), buddy);
    }
}

void tst_Settings::formFrame()
{
    const ZelSettings editor;
    QCOMPARE(editor.objectName(), QStringLiteral("ZelSettings"));
    QCOMPARE(editor.windowTitle(), QStringLiteral("Form"));
    QCOMPARE(editor.size(), QSize(365, 340));
    QVERIFY(!editor.parent());

    // The layouts are checked from the outside in: the count is verified before items are fetched
    // by position, since itemAt() returns null beyond the end.
    auto *outer = qobject_cast<QVBoxLayout *>(editor.layout());
    QVERIFY(outer);
    QCOMPARE(outer->objectName(), QStringLiteral("vboxLayout"));
    QCOMPARE(outer->contentsMargins(), QMargins(0, 0, 0, 0));
    // The fields' grid, and below it the message about a password that cannot be stored.
    QCOMPARE(outer->count(), 2);
    auto *message = qobject_cast<QLabel *>(outer->itemAt(1)->widget());
    QVERIFY(message);
    QVERIFY(message->isHidden());
    auto *grid = qobject_cast<QGridLayout *>(outer->itemAt(0)->layout());
    QVERIFY(grid);
    QCOMPARE(grid->objectName(), QStringLiteral("gridLayout"));
    QCOMPARE(outer->stretch(0), 0);
    // Seven rows of two widgets, the same 14 that formFields_data lists. Adding a field to the
    // form means changing this count and that table together.
    QCOMPARE(grid->count(), 14);

    QComboBox *encryption = encryptionChoice(editor);
    QVERIFY(encryption);
    // The order of the entries matters because the index is what gets stored: "0" is None and "1"
    // is SSL. Swapping them would change the meaning of accounts already saved.
    QCOMPARE(encryption->count(), 2);
    QCOMPARE(encryption->itemText(0), QStringLiteral("None"));
    QCOMPARE(encryption->itemText(1), QStringLiteral("SSL"));

    QLineEdit *password = formChild<QLineEdit>(editor, QStringLiteral("mailPasswInput"));
    QVERIFY(password);
    QCOMPARE(password->echoMode(), QLineEdit::Password);

    const QStringList tabOrder{QStringLiteral("mailUserInput"), QStringLiteral("mailPasswInput"),
                               QStringLiteral("mailServerInput"), QStringLiteral("mailPortInput"),
                               QStringLiteral("encryptionIncoming")};
    // Checks each neighbouring pair, four steps for five names. The domain and email inputs are
    // not in the list, so their place in the tab order is left open.
    for (int i = 0; i + 1 < tabOrder.size(); ++i) {
        QWidget *widget = formChild<QWidget>(editor, tabOrder.at(i));
        QVERIFY(widget);
        QCOMPARE(nextTabStop(widget)->objectName(), tabOrder.at(i + 1));
    }
}

// Code compiled against Ui_ZelSettings reaches its members at fixed offsets, so their order is
// part of the class's binary layout. It differs from the order on screen: mailDomainInput comes
// before encryptionIncoming, and the domain and email labels come last.
void tst_Settings::formMembersInDeclaredOrder()
{
    const std::size_t offsets[] = {
        offsetof(Ui_ZelSettings, vboxLayout),
        offsetof(Ui_ZelSettings, gridLayout),
        offsetof(Ui_ZelSettings, usernameLabel),
        offsetof(Ui_ZelSettings, mailUserInput),
        offsetof(Ui_ZelSettings, passwordLabel),
        offsetof(Ui_ZelSettings, mailPasswInput),
        offsetof(Ui_ZelSettings, serverLabel),
        offsetof(Ui_ZelSettings, mailServerInput),
        offsetof(Ui_ZelSettings, portLabel),
        offsetof(Ui_ZelSettings, mailPortInput),
        offsetof(Ui_ZelSettings, lblEncryptionIncoming),
        offsetof(Ui_ZelSettings, mailDomainInput),
        offsetof(Ui_ZelSettings, encryptionIncoming),
        offsetof(Ui_ZelSettings, mailEmailInput),
        offsetof(Ui_ZelSettings, domainLabel),
        offsetof(Ui_ZelSettings, emailLabel),
    };
    // Each offset must be greater than the one before it. Moving a member therefore fails at the
    // first pair that is out of order, and the message gives its index in the list.
    for (std::size_t i = 1; i < sizeof(offsets) / sizeof(offsets[0]); ++i)
        QVERIFY2(offsets[i - 1] < offsets[i], qPrintable(QStringLiteral("member %1 out of order").arg(i)));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma in the template list.
    QVERIFY((std::is_base_of<Ui_ZelSettings, Ui::ZelSettings>::value));
    // Equal sizes show that the derived class adds no data of its own, so both names describe the
    // same layout.
    QCOMPARE(sizeof(Ui::ZelSettings), sizeof(Ui_ZelSettings));
}

// Applies the generated form to a plain QWidget without ZelSettings. A name given before setupUi
// must survive; formFrame covers the editor, whose name ends up as "ZelSettings".
void tst_Settings::formOnAnyWidget()
{
    QWidget named;
    named.setObjectName(QStringLiteral("accountPage"));
    Ui::ZelSettings form;
    form.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("accountPage"));
    QCOMPARE(form.mailPortInput->objectName(), QStringLiteral("mailPortInput"));
    // The form alone already hides the password; the port check is the editor's.
    QCOMPARE(form.mailPasswInput->echoMode(), QLineEdit::Password);
    QVERIFY(!form.mailPortInput->validator());
}

// Three configurations in which the service cannot be found: empty, holding a different service,
// and holding one whose name differs in case only.
void tst_Settings::newAccountShowsDefaults_data()
{
    QTest::addColumn<QStringList>("services");

    QTest::newRow("no services") << QStringList();
    QTest::newRow("another service only") << QStringList{QStringLiteral("imap4")};
    QTest::newRow("service name in other case") << QStringList{QStringLiteral("Zelmail")};
}

void tst_Settings::newAccountShowsDefaults()
{
    QFETCH(QStringList, services);

    QMailAccountConfiguration config;
    for (const QString &service : services) {
        config.addServiceConfiguration(service);
        // Gives the foreign service a server name, so that reading from the wrong service would
        // show up as text in the server field.
        config.serviceConfiguration(service).setValue(QStringLiteral("server"), QStringLiteral("elsewhere"));
    }

    // Filled from a stored account first, so that every field has something to lose.
    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), fullConfiguration());
    // Confirms that the first display really moved the choice away from None. Otherwise the check
    // for index 0 below could pass without a reset having happened.
    QCOMPARE(encryptionChoice(editor)->currentIndex(), 1);

    editor.displayConfiguration(QMailAccount(), config);
    for (const char *name : {"mailUserInput", "mailPasswInput", "mailServerInput", "mailEmailInput", "mailDomainInput"})
        QVERIFY2(fieldText(editor, QLatin1String(name)).isEmpty(), name);
    QCOMPARE(fieldText(editor, QStringLiteral("mailPortInput")), QStringLiteral("80"));
    QCOMPARE(encryptionChoice(editor)->currentIndex(), 0);
    QCOMPARE(encryptionChoice(editor)->currentText(), QStringLiteral("None"));
}

void tst_Settings::storedAccountIsShown()
{
    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), fullConfiguration());

    QCOMPARE(fieldText(editor, QStringLiteral("mailUserInput")), QStringLiteral(" jane.doe "));
    // The field holds the decoded password, line feed included, and not the Base64 text from the
    // configuration.
    QCOMPARE(fieldText(editor, QStringLiteral("mailPasswInput")), QStringLiteral("s3cr\u00e9t\npass"));
    QCOMPARE(fieldText(editor, QStringLiteral("mailServerInput")), QStringLiteral("mail.example.com"));
    QCOMPARE(fieldText(editor, QStringLiteral("mailPortInput")), QStringLiteral("443"));
    QCOMPARE(encryptionChoice(editor)->currentText(), QStringLiteral("SSL"));
    QCOMPARE(fieldText(editor, QStringLiteral("mailEmailInput")), QStringLiteral("jane@example.com"));
    QCOMPARE(fieldText(editor, QStringLiteral("mailDomainInput")), QStringLiteral("EXAMPLE"));
}

// Fills three fields and leaves the others as displayed, to see what updateAccount writes for an
// account that has no service configuration yet.
void tst_Settings::newAccountIsStoredAsZelmail()
{
    ZelSettings editor;
    QMailAccountConfiguration config;
    editor.displayConfiguration(QMailAccount(), config);
    setFieldText(editor, QStringLiteral("mailUserInput"), QStringLiteral("jane"));
    setFieldText(editor, QStringLiteral("mailServerInput"), QStringLiteral("eas.example.com"));
    setFieldText(editor, QStringLiteral("mailEmailInput"), QStringLiteral("jane@example.com"));

    QMailAccount account;
    LogCapture log;
    QVERIFY(editor.updateAccount(&account, &config));
    QCOMPARE(log.warnings(), QStringList());

    QCOMPARE(config.services(), QStringList{zelmail});
    const QMailServiceConfiguration service(config, zelmail);
    QCOMPARE(service.version(), 100);
    // The number 3 is the combined source and sink type of QMailServiceConfiguration, stored as
    // "source-sink". The factory's enum in configuratorEditors is a different one, where 3 means
    // storage.
    QCOMPARE(int(service.type()), 3);

    // Fields left untouched are written too: the password and domain as keys with empty text, the
    // port and encryption with the defaults that were on display. Leaving such a key out would
    // make the maps differ.
    const Values expected{{QStringLiteral("version"), QStringLiteral("100")},
                          {QStringLiteral("servicetype"), QStringLiteral("source-sink")},
                          {QStringLiteral("username"), QStringLiteral("jane")},
                          {QStringLiteral("password"), QString()},
                          {QStringLiteral("server"), QStringLiteral("eas.example.com")},
                          {QStringLiteral("port"), QStringLiteral("80")},
                          {QStringLiteral("encryption"), QStringLiteral("0")},
                          {QStringLiteral("email"), QStringLiteral("jane@example.com")},
                          {QStringLiteral("domain"), QString()}};
    QCOMPARE(storedValues(config), expected);
    QCOMPARE(account.messageType(), QMailMessage::Email);
}

// Displays a stored account and writes it into an empty configuration, so whatever arrives there
// must have passed through the form's fields. The result has to equal the original plus version
// and servicetype, with the password encoded to the same text that QMF produced.
void tst_Settings::storedAccountRoundTrips()
{
    const QMailAccountConfiguration stored = fullConfiguration();
    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), stored);

    QMailAccount account;
    QMailAccountConfiguration written;
    QVERIFY(editor.updateAccount(&account, &written));

    Values expected = storedValues(stored);
    expected.insert(QStringLiteral("version"), QStringLiteral("100"));
    expected.insert(QStringLiteral("servicetype"), QStringLiteral("source-sink"));
    QCOMPARE(storedValues(written), expected);

    // The choice of SSL survives another round through a fresh editor.
    QCOMPARE(storedValue(written, QStringLiteral("encryption")), QStringLiteral("1"));
    ZelSettings again;
    again.displayConfiguration(QMailAccount(), written);
    QCOMPARE(encryptionChoice(again)->currentIndex(), 1);
    QCOMPARE(encryptionChoice(again)->currentText(), QStringLiteral("SSL"));
}

void tst_Settings::existingServiceKeepsOtherKeys()
{
    QMailAccountConfiguration config = fullConfiguration();
    config.addServiceConfiguration(QStringLiteral("imap4"));
    config.serviceConfiguration(QStringLiteral("imap4")).setValue(QStringLiteral("server"), QStringLiteral("imap.example.com"));
    // pushEnabled has no field in the form, so updateAccount can only preserve it by leaving
    // existing keys alone instead of rebuilding the service.
    config.serviceConfiguration(zelmail).setValue(QStringLiteral("pushEnabled"), QStringLiteral("1"));

    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), config);
    // Changes one field, to show that the update still takes effect while the other keys are kept.
    // The stored "1" has to become "0".
    encryptionChoice(editor)->setCurrentIndex(0);

    QMailAccount account;
    LogCapture log;
    QVERIFY(editor.updateAccount(&account, &config));
    QCOMPARE(log.warnings(), QStringList());

    // The expected list is in order of name, although zelmail was added first. The parentheses
    // keep the comma in the braces from splitting the macro argument.
    QCOMPARE(config.services(), (QStringList{QStringLiteral("imap4"), zelmail}));
    QCOMPARE(config.serviceConfiguration(QStringLiteral("imap4")).value(QStringLiteral("server")),
             QStringLiteral("imap.example.com"));
    QCOMPARE(storedValue(config, QStringLiteral("pushEnabled")), QStringLiteral("1"));
    QCOMPARE(storedValue(config, QStringLiteral("encryption")), QStringLiteral("0"));
    QCOMPARE(storedValue(config, QStringLiteral("version")), QStringLiteral("100"));
}

// The form treats bad text differently from the reader: "abc" in the field is stored as 80, while
// "abc" in the configuration reads as 0. A "0" in the field is a number and stays "0", even though
// the validator would refuse it when typed.
void tst_Settings::portFieldIsStored_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("stored");

    QTest::newRow("empty field stores 80") << "" << "80";
    QTest::newRow("lowest port") << "1" << "1";
    QTest::newRow("highest port") << "65535" << "65535";
    QTest::newRow("zero shown from a stored account") << "0" << "0";
    QTest::newRow("text that is no number stores 80") << "abc" << "80";
}

void tst_Settings::portFieldIsStored()
{
    QFETCH(QString, field);

    ZelSettings editor;
    editor.displayConfiguration(QMailAccount(), QMailAccountConfiguration());
    // setText() does not consult the validator: this is what a stored account can put there.
    setFieldText(editor, QStringLiteral("mailPortInput"), field);

    QMailAccount account;
    QMailAccountConfiguration config;
    QVERIFY(editor.updateAccount(&account, &config));
    QTEST(storedValue(config, QStringLiteral("port")), "stored");
}

// Numbers out of range must be Invalid and not merely Intermediate, because a line edit still
// accepts typing that leads to an Intermediate text. Empty text is Acceptable, so the field can be
// cleared; it is then stored as 80.
void tst_Settings::portValidator_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QValidator::State>("state");

    QTest::newRow("zero") << "0" << QValidator::Invalid;
    QTest::newRow("above the range") << "65536" << QValidator::Invalid;
    QTest::newRow("negative") << "-1" << QValidator::Invalid;
    QTest::newRow("letters") << "abc" << QValidator::Invalid;
    QTest::newRow("digits then letters") << "80a" << QValidator::Invalid;
    QTest::newRow("lowest port") << "1" << QValidator::Acceptable;
    QTest::newRow("highest port") << "65535" << QValidator::Acceptable;
    QTest::newRow("empty") << "" << QValidator::Acceptable;
}

void tst_Settings::portValidator()
{
    QFETCH(QString, input);

    const ZelSettings editor;
    QLineEdit *port = formChild<QLineEdit>(editor, QStringLiteral("mailPortInput"));
    QVERIFY(port);
    const QValidator *validator = port->validator();
    QVERIFY(validator);
    // A line edit does not take ownership of its validator, so the parent is what ties the
    // validator's lifetime to the editor.
    QCOMPARE(validator->parent(), &editor);

    // validate() takes both arguments by non-const reference and may rewrite them. Working on
    // copies lets the test show afterwards that the validator only judges and does not correct the
    // input.
    QString text = input;
    int position = text.size();
    QTEST(validator->validate(text, position), "state");
    QCOMPARE(text, input);
    QCOMPARE(position, input.size());
}

// The validator sees the text that would result from each key, and a refused key leaves the field
// as it was. For "65536" the first four digits pass, the fifth would exceed 65535, and "6553"
// remains. For "-1" the sign is dropped and the digit is then accepted.
void tst_Settings::typingIntoPortField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");

    QTest::newRow("a port") << "443" << "443";
    QTest::newRow("leading zero refused") << "0" << "";
    QTest::newRow("sixth digit refused") << "65536" << "6553";
    QTest::newRow("minus sign refused") << "-1" << "1";
    QTest::newRow("letters refused") << "8a0" << "80";
}

void tst_Settings::typingIntoPortField()
{
    QFETCH(QString, typed);

    ZelSettings editor;
    QLineEdit *port = formChild<QLineEdit>(editor, QStringLiteral("mailPortInput"));
    QVERIFY(port);
    // Typing has to start from an empty field, or the digits would be added to text already there
    // and the expected results would not hold.
    port->clear();
    QTest::keyClicks(port, typed);
    QTEST(port->text(), "shown");
}

// The first row shows that missing flags are set, the other two that flags outside the expected
// set are cleared. The message type is carried as an int and cast back in the test.
void tst_Settings::statusWordIsReplaced_data()
{
    QTest::addColumn<quint64>("before");
    QTest::addColumn<int>("typeBefore");

    QTest::newRow("nothing set") << quint64(0) << int(QMailMessage::None);
    QTest::newRow("every bit set") << ~quint64(0) << int(QMailMessage::Sms);
    QTest::newRow("removable, folder creation and search")
        << (QMailAccount::UserRemovable | QMailAccount::CanCreateFolders | QMailAccount::CanSearchOnServer
            | QMailAccount::SynchronizationEnabled)
        << int(QMailMessage::Email);
}

void tst_Settings::statusWordIsReplaced()
{
    QFETCH(quint64, before);
    QFETCH(int, typeBefore);

    QMailAccount account;
    account.setStatus(before);
    account.setMessageType(static_cast<QMailMessage::MessageType>(typeBefore));

    ZelSettings editor;
    QMailAccountConfiguration config;
    // The account with the old flags is displayed as well as updated, so bits picked up while
    // displaying would also show in the final word.
    editor.displayConfiguration(account, config);
    QVERIFY(editor.updateAccount(&account, &config));

    QCOMPARE(account.status(), zelmailStatus());
    QCOMPARE(account.messageType(), QMailMessage::Email);
}

void tst_Settings::customFieldsFollowTheFields()
{
    QMailAccount account;
    // The two fields set up opposite expectations: pushEnabled is not managed by the form and must
    // stay, while the outdated HostName must be overwritten.
    account.setCustomField(QStringLiteral("pushEnabled"), QStringLiteral("1"));
    account.setCustomField(QStringLiteral("HostName"), QStringLiteral("stale.example.com"));
    QMailAccountConfiguration config;

    ZelSettings editor;
    editor.displayConfiguration(account, config);
    // Two rounds on the same account and configuration show that a second save replaces the values
    // of the first. The second server has spaces around it, which must appear unchanged in both
    // places.
    for (const QString &server : {QStringLiteral("first.example.com"), QStringLiteral(" second.example.com ")}) {
        setFieldText(editor, QStringLiteral("mailServerInput"), server);
        // Derives a different user name for each round from the first part of the server name: "
        // second.example.com " gives "second".
        setFieldText(editor, QStringLiteral("mailUserInput"), server.trimmed().section(QLatin1Char('.'), 0, 0));
        QVERIFY(editor.updateAccount(&account, &config));

        QCOMPARE(account.customField(QStringLiteral("HostName")), storedValue(config, QStringLiteral("server")));
        QCOMPARE(account.customField(QStringLiteral("HostName")), server);
        QCOMPARE(account.customField(QStringLiteral("UserName")), storedValue(config, QStringLiteral("username")));
        QCOMPARE(account.customField(QStringLiteral("service")), zelmail);
    }
    QCOMPARE(account.customField(QStringLiteral("UserName")), QStringLiteral("second"));
    QCOMPARE(account.customField(QStringLiteral("pushEnabled")), QStringLiteral("1"));
    // The four are pushEnabled, HostName, UserName and service. A higher count would mean that
    // updateAccount had added another field.
    QCOMPARE(account.customFields().size(), 4);
}

void tst_Settings::passwordIsNeitherShownNorLogged()
{
    const QString password = QStringLiteral("hunter2-correct-horse");
    // Capturing starts before the editor is created, so messages from building the form,
    // displaying and saving are all included.
    LogCapture log;

    ZelSettings editor;
    QMailAccountConfiguration config;
    editor.displayConfiguration(QMailAccount(), config);
    setFieldText(editor, QStringLiteral("mailPasswInput"), password);
    QMailAccount account;
    QVERIFY(editor.updateAccount(&account, &config));
    // Displays the saved account again, so that decoding the stored password and filling the field
    // are covered by the log check too.
    editor.displayConfiguration(account, config);

    QLineEdit *field = formChild<QLineEdit>(editor, QStringLiteral("mailPasswInput"));
    QVERIFY(field);
    // Shows that the field does hold the password. Without this, the checks below for its absence
    // would also pass if it had been lost on the way.
    QCOMPARE(field->text(), password);
    QVERIFY(!field->displayText().contains(password));
    QVERIFY(!storedValue(config, QStringLiteral("password")).contains(password));
    QVERIFY(!account.customFields().values().contains(password));
    QVERIFY(!(log.messaging() + log.warnings()).join(QLatin1Char('\n')).contains(password));
}

void tst_Settings::configuratorEditors_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("hasEditor");

    // These are values of the message service factory's enum. Editors are expected for source and
    // sink, and a null result for any and storage.
    QTest::newRow("any (0)") << 0 << false;
    QTest::newRow("source (1)") << 1 << true;
    QTest::newRow("sink (2)") << 2 << true;
    QTest::newRow("storage (3)") << 3 << false;
}

void tst_Settings::configuratorEditors()
{
    QFETCH(int, type);
    QFETCH(bool, hasEditor);

    ZelConfigurator configurator;
    const auto serviceType = static_cast<QMailMessageServiceFactory::ServiceType>(type);
    // createEditor hands ownership to the caller, as the editors have no parent to delete them;
    // the smart pointers do so and also accept the null results. Calling it twice shows that the
    // editors are separate objects, not one shared instance.
    std::unique_ptr<QMailMessageServiceEditor> first(configurator.createEditor(serviceType));
    std::unique_ptr<QMailMessageServiceEditor> second(configurator.createEditor(serviceType));

    if (!hasEditor) {
        QVERIFY(!first);
        QVERIFY(!second);
        return;
    }
    QVERIFY(qobject_cast<ZelSettings *>(first.get()));
    QVERIFY(qobject_cast<ZelSettings *>(second.get()));
    QVERIFY(first.get() != second.get());
    QVERIFY(!first->parent());
    QVERIFY(!second->parent());
}
#endif

// When built with Qt Widgets, this main creates a QApplication, which has to exist before the
// first widget is made. The moc file is included below because the Q_OBJECT class is defined in
// this source and not in a header.
QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
