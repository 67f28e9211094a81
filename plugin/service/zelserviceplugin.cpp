/*
 * Tells QMF which key, service types and message type the plugin handles, and builds a new
 * ZelService on each createService call.
 */
#include "zelserviceplugin.h"

#include "zelservice.h"
#include "zelservicekey.h"

ZelServicePlugin::ZelServicePlugin() = default;

QString ZelServicePlugin::key() const
{
    return zelServiceKey;
}

bool ZelServicePlugin::supports(QMailMessageServiceFactory::ServiceType type) const
{
    return type == QMailMessageServiceFactory::Source || type == QMailMessageServiceFactory::Sink;
}

bool ZelServicePlugin::supports(QMailMessage::MessageType type) const
{
    // Exactly e-mail: a combination of types is not e-mail alone.
    return type == QMailMessage::Email;
}

QMailMessageService *ZelServicePlugin::createService(const QMailAccountId &accountId)
{
    // No pointer is kept here, so the caller must take ownership.
    return new ZelService(accountId);
}

