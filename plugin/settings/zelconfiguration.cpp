/*
 * Turns the text stored for the account's service into typed values. Plain strings pass through as
 * stored, the password is decoded, and numbers go through intValue, except the call timeout, which
 * checks its own range. The two static helpers let other code test a password against the stored
 * form without a configuration.
 */
#include "zelconfiguration.h"

#include "zelservicekey.h"

namespace {

// The stored number, or the default when the key is missing; text that is not a decimal
// integer reads as 0, as QString::toInt gives it.
int intValue(const ZelConfiguration &config, const QString &key, int defaultValue)
{
    return config.value(key, QString::number(defaultValue, 10)).toInt(nullptr, 10);
}

} // namespace

ZelConfiguration::ZelConfiguration(const QMailAccountConfiguration &config)
    : QMailServiceConfiguration(config, zelServiceKey)
{
}

ZelConfiguration::ZelConfiguration(const QMailAccountConfiguration::ServiceConfiguration &serviceConfig)
    : QMailServiceConfiguration(serviceConfig)
{
}

QString ZelConfiguration::mailEmail() const
{
    return value(ZelConfigurationKey::email);
}

QString ZelConfiguration::mailDomain() const
{
    return value(ZelConfigurationKey::domain);
}

QString ZelConfiguration::mailUserName() const
{
    return value(ZelConfigurationKey::userName);
}

QString ZelConfiguration::mailServer() const
{
    return value(ZelConfigurationKey::server);
}

QString ZelConfiguration::mailPassword() const
{
    return decodeValue(value(ZelConfigurationKey::password));
}

int ZelConfiguration::mailPort() const
{
    return intValue(*this, ZelConfigurationKey::port, ZelConfigurationDefault::port);
}

int ZelConfiguration::mailEncryption() const
{
    return intValue(*this, ZelConfigurationKey::encryption, ZelConfigurationDefault::encryption);
}

bool ZelConfiguration::pushEnabled() const
{
    // A stored "2" means on; "abc" reads as 0 and so means off.
    return intValue(*this, ZelConfigurationKey::pushEnabled, ZelConfigurationDefault::pushEnabled) != 0;
}

int ZelConfiguration::callTimeout() const
{
    bool ok = false;
    const int stored = value(ZelConfigurationKey::callTimeout).toInt(&ok, 10);
    // A missing key or non-numeric text leaves ok false. "0", "-5" and "60001" also give 25000,
    // while "60000" is kept.
    if (!ok || stored <= 0 || stored > ZelConfigurationDefault::maxCallTimeout)
        return ZelConfigurationDefault::callTimeout;
    return stored;
}

QString ZelConfiguration::encodedPassword(const QString &password)
{
    return encodeValue(password);
}

bool ZelConfiguration::isStorablePassword(const QString &password)
{
    for (const QChar c : password) {
        // Checks UTF-16 units: U+00E9 passes, U+20AC fails, and surrogates always fail. An empty
        // password passes.
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}
