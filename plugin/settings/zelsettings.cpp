#include "zelsettings.h"

#include "zelconfiguration.h"
#include "zelconfigurationeditor.h"
#include "zelservicekey.h"

#include <qmailaccount.h>
#include <qmailmessage.h>

#include <QApplication>
#include <QLabel>
#include <QValidator>

namespace {

const int configurationVersion = 100;

const int lowestPort = 1;
const int highestPort = 65535;

// The account's custom fields that this service fills in besides its configuration.
const QLatin1String hostNameField("HostName");
const QLatin1String userNameField("UserName");
const QLatin1String serviceField("service");

// Lets the port field hold nothing or a whole port number, and refuses every other keystroke
// outright: nothing is ever Intermediate, so a half-typed invalid number cannot be left behind.
class PortValidator : public QValidator
{
public:
    explicit PortValidator(QObject *parent)
        : QValidator(parent)
    {
    }

    State validate(QString &input, int &pos) const override
    {
        Q_UNUSED(pos);
        if (input.isEmpty())
            return Acceptable;

        bool ok = false;
        const int port = input.toInt(&ok, 10);
        return ok && port >= lowestPort && port <= highestPort ? Acceptable : Invalid;
    }
};

} // namespace

ZelSettings::ZelSettings()
    : passwordMessage(nullptr)
{
    setupUi(this);
    setLayoutDirection(QApplication::layoutDirection());
    mailPortInput->setValidator(new PortValidator(this));
    // The form asks for this already; set here as well because a password must never show in
    // clear text, whatever becomes of the form.
    mailPasswInput->setEchoMode(QLineEdit::Password);

    // Below the fields, shown only while the password cannot be stored.
    passwordMessage = new QLabel(this);
    passwordMessage->setObjectName(QStringLiteral("passwordMessage"));
    passwordMessage->setWordWrap(true);
    passwordMessage->setText(QCoreApplication::translate(
        "ZelSettings", "The password can hold only Latin-1 characters; it has not been saved."));
    passwordMessage->hide();
    vboxLayout->addWidget(passwordMessage);
    connect(mailPasswInput, &QLineEdit::textChanged, this, &ZelSettings::updatePasswordMessage);
}

void ZelSettings::updatePasswordMessage()
{
    passwordMessage->setVisible(!ZelConfiguration::isStorablePassword(mailPasswInput->text()));
}

void ZelSettings::showField(QLineEdit *field, const QString &key, const QString &shown, bool faithful,
                            const QString &stored)
{
    field->setText(shown);
    // A line edit cuts what is longer than it holds.
    if (!faithful || field->text() != shown)
        kept.insert(key, Kept{field->text(), stored});
}

const ZelSettings::Kept *ZelSettings::keptFor(const QString &key, const QString &fromField) const
{
    const auto entry = kept.constFind(key);
    return entry != kept.constEnd() && entry->shown == fromField ? &entry.value() : nullptr;
}

QString ZelSettings::keptOr(const QString &key, const QString &fromField) const
{
    const Kept *entry = keptFor(key, fromField);
    return entry ? entry->stored : fromField;
}

void ZelSettings::displayConfiguration(const QMailAccount &account, const QMailAccountConfiguration &config)
{
    Q_UNUSED(account);

    kept.clear();
    if (config.services().contains(zelServiceKey)) {
        const ZelConfiguration zelConfig(config);
        const auto stored = [&zelConfig](const QString &key) { return zelConfig.value(key); };
        showField(mailUserInput, ZelConfigurationKey::userName, zelConfig.mailUserName(), true,
                  stored(ZelConfigurationKey::userName));

        // A stored text that does not decode, or that QMF's encoding would not give back, is
        // kept as it is: showing and writing back its decoded form would change the password.
        const QString password = zelConfig.mailPassword();
        const QString storedPassword = stored(ZelConfigurationKey::password);
        showField(mailPasswInput, ZelConfigurationKey::password, password,
                  ZelConfiguration::encodedPassword(password) == storedPassword, storedPassword);

        showField(mailServerInput, ZelConfigurationKey::server, zelConfig.mailServer(), true,
                  stored(ZelConfigurationKey::server));

        // A port that is not a decimal number shows as 0, which is not what is stored.
        const QString storedPort = stored(ZelConfigurationKey::port);
        const QString port = QString::number(zelConfig.mailPort(), 10);
        showField(mailPortInput, ZelConfigurationKey::port, port, storedPort.isNull() || storedPort == port,
                  storedPort);

        // Only 0 and 1 have a choice; any other value would come back as the combo box's -1.
        const QString storedEncryption = stored(ZelConfigurationKey::encryption);
        const int encryption = zelConfig.mailEncryption();
        encryptionIncoming->setCurrentIndex(encryption);
        if (!storedEncryption.isNull()
            && (encryptionIncoming->currentIndex() != encryption || QString::number(encryption, 10) != storedEncryption))
            kept.insert(ZelConfigurationKey::encryption,
                        Kept{QString::number(encryptionIncoming->currentIndex(), 10), storedEncryption});

        showField(mailEmailInput, ZelConfigurationKey::email, zelConfig.mailEmail(), true,
                  stored(ZelConfigurationKey::email));
        showField(mailDomainInput, ZelConfigurationKey::domain, zelConfig.mailDomain(), true,
                  stored(ZelConfigurationKey::domain));
    } else {
        mailUserInput->clear();
        mailPasswInput->clear();
        mailServerInput->clear();
        mailPortInput->setText(QString::number(ZelConfigurationDefault::port, 10));
        encryptionIncoming->setCurrentIndex(0);
        mailEmailInput->clear();
        mailDomainInput->clear();
    }
}

bool ZelSettings::updateAccount(QMailAccount *account, QMailAccountConfiguration *config)
{
    // Stored, such a password would silently become another one (each such character turns
    // into '?'), and the account would stop logging in.
    const Kept *keptPassword = keptFor(ZelConfigurationKey::password, mailPasswInput->text());
    if (!keptPassword && !ZelConfiguration::isStorablePassword(mailPasswInput->text())) {
        passwordMessage->show();
        return false;
    }
    passwordMessage->hide();

    if (!config->services().contains(zelServiceKey))
        config->addServiceConfiguration(zelServiceKey);

    ZelConfigurationEditor zelConfig(config);
    zelConfig.setVersion(configurationVersion);
    zelConfig.setType(QMailServiceConfiguration::SourceAndSink);

    // Stored as typed, without trimming: the daemon gets exactly what the user entered. A
    // value that the form could not show is written back as it was stored while its field
    // still holds what was shown.
    const QString userName = keptOr(ZelConfigurationKey::userName, mailUserInput->text());
    const QString server = keptOr(ZelConfigurationKey::server, mailServerInput->text());
    zelConfig.setMailUserName(userName);
    if (keptPassword)
        zelConfig.setValue(ZelConfigurationKey::password, keptPassword->stored);
    else
        zelConfig.setMailPassword(mailPasswInput->text());
    zelConfig.setMailServer(server);

    if (const Kept *keptPort = keptFor(ZelConfigurationKey::port, mailPortInput->text())) {
        zelConfig.setValue(ZelConfigurationKey::port, keptPort->stored);
    } else {
        bool ok = false;
        int port = mailPortInput->text().toInt(&ok, 10);
        if (!ok)
            port = ZelConfigurationDefault::port;
        zelConfig.setMailPort(port);
    }

    const QString encryption = QString::number(encryptionIncoming->currentIndex(), 10);
    if (const Kept *keptEncryption = keptFor(ZelConfigurationKey::encryption, encryption))
        zelConfig.setValue(ZelConfigurationKey::encryption, keptEncryption->stored);
    else
        zelConfig.setMailEncryption(encryptionIncoming->currentIndex());

    zelConfig.setMailEmail(keptOr(ZelConfigurationKey::email, mailEmailInput->text()));
    zelConfig.setMailDomain(keptOr(ZelConfigurationKey::domain, mailDomainInput->text()));

    // The account's fields follow what is stored.
    account->setCustomField(hostNameField, server);
    account->setCustomField(userNameField, userName);
    account->setCustomField(serviceField, zelServiceKey);

    // The whole status word is replaced: whatever the account could do before, it can do
    // exactly what this service offers now.
    account->setStatus(QMailAccount::Enabled);
    account->setStatus(QMailAccount::CanTransmit, true);
    account->setStatus(QMailAccount::CanRetrieve, true);
    account->setStatus(QMailAccount::MessageSource, true);
    account->setStatus(QMailAccount::MessageSink, true);
    account->setStatus(QMailAccount::UseSmartReply, true);
    account->setStatus(QMailAccount::UserEditable, true);
    account->setStatus(QMailAccount::UserRemovable, false);

    account->setMessageType(QMailMessage::Email);
    return true;
}
