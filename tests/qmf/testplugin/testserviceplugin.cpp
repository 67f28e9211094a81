/*
 * Offers the scriptable TestService under the key "testservice", for e-mail only, as source and as
 * sink, and makes a new one at each createService call.
 */
#include "testserviceplugin.h"

#include "testservice.h"

QString TestServicePlugin::key() const
{
    return QStringLiteral("testservice");
}

bool TestServicePlugin::supports(QMailMessageServiceFactory::ServiceType type) const
{
    return type == QMailMessageServiceFactory::Source || type == QMailMessageServiceFactory::Sink;
}

bool TestServicePlugin::supports(QMailMessage::MessageType type) const
{
    return type == QMailMessage::Email;
}

QMailMessageService *TestServicePlugin::createService(const QMailAccountId &id)
{
    return new TestService(id);
}
