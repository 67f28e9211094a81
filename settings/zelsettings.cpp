#include "zelsettings.h"

#include "zelconfiguration.h"
#include "zelconfigurationeditor.h"
#include "zelservicekey.h"

#include <qmailaccount.h>
#include <qmailmessage.h>

#include <QApplication>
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
{
    setupUi(this);
    setLayoutDirection(QApplication::layoutDirection());
    mailPortInput->setValidator(new PortValidator(this));
    // The form asks for this already; set here as well because a password must never show in
    // clear text, whatever becomes of the form.
    mailPasswInput->setEchoMode(QLineEdit::Password);
}

void ZelSettings::displayConfiguration(const QMailAccount &account, const QMailAccountConfiguration &config)
{
    Q_UNUSED(account);

    if (config.services().contains(zelServiceKey)) {
        const ZelConfiguration zelConfig(config);
        mailUserInput->setText(zelConfig.mailUserName());
        mailPasswInput->setText(zelConfig.mailPassword());
        mailServerInput->setText(zelConfig.mailServer());
        mailPortInput->setText(QString::number(zelConfig.mailPort(), 10));
        encryptionIncoming->setCurrentIndex(zelConfig.mailEncryption());
        mailEmailInput->setText(zelConfig.mailEmail());
        mailDomainInput->setText(zelConfig.mailDomain());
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
    if (!config->services().contains(zelServiceKey))
        config->addServiceConfiguration(zelServiceKey);

    ZelConfigurationEditor zelConfig(config);
    zelConfig.setVersion(configurationVersion);
    zelConfig.setType(QMailServiceConfiguration::SourceAndSink);

    bool ok = false;
    int port = mailPortInput->text().toInt(&ok, 10);
    if (!ok)
        port = ZelConfigurationDefault::port;

    // Stored as typed, without trimming: the daemon gets exactly what the user entered.
    zelConfig.setMailUserName(mailUserInput->text());
    zelConfig.setMailPassword(mailPasswInput->text());
    zelConfig.setMailServer(mailServerInput->text());
    zelConfig.setMailPort(port);
    zelConfig.setMailEncryption(encryptionIncoming->currentIndex());
    zelConfig.setMailEmail(mailEmailInput->text());
    zelConfig.setMailDomain(mailDomainInput->text());

    account->setCustomField(hostNameField, mailServerInput->text());
    account->setCustomField(userNameField, mailUserInput->text());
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
