#include "zelconfigurationeditor.h"

#include "zelservicekey.h"

namespace {

// The view writes into the data that the configuration shares with its copies, one of which
// may be the copy that the mail store keeps. The non-const lookup detaches the configuration
// first, so that the editor's writes change this configuration alone.
const QMailAccountConfiguration &detached(QMailAccountConfiguration *config)
{
    if (config->services().contains(zelServiceKey))
        config->serviceConfiguration(zelServiceKey);
    return *config;
}

} // namespace

ZelConfigurationEditor::ZelConfigurationEditor(QMailAccountConfiguration *config)
    : ZelConfiguration(detached(config))
{
}

void ZelConfigurationEditor::setMailEmail(const QString &email)
{
    setValue(ZelConfigurationKey::email, email);
}

void ZelConfigurationEditor::setMailDomain(const QString &domain)
{
    setValue(ZelConfigurationKey::domain, domain);
}

void ZelConfigurationEditor::setMailUserName(const QString &userName)
{
    setValue(ZelConfigurationKey::userName, userName);
}

void ZelConfigurationEditor::setMailServer(const QString &server)
{
    setValue(ZelConfigurationKey::server, server);
}

void ZelConfigurationEditor::setMailPassword(const QString &password)
{
    setValue(ZelConfigurationKey::password, encodeValue(password));
}

void ZelConfigurationEditor::setMailPort(int port)
{
    setValue(ZelConfigurationKey::port, QString::number(port, 10));
}

void ZelConfigurationEditor::setMailEncryption(int encryption)
{
    setValue(ZelConfigurationKey::encryption, QString::number(encryption, 10));
}

void ZelConfigurationEditor::setCallTimeout(int milliseconds)
{
    setValue(ZelConfigurationKey::callTimeout, QString::number(milliseconds, 10));
}
