#include "zelconfigurator.h"

#include "zelservicekey.h"
#include "zelsettings.h"

ZelConfigurator::ZelConfigurator() = default;

ZelConfigurator::~ZelConfigurator() = default;

QString ZelConfigurator::service() const
{
    return zelServiceKey;
}

QString ZelConfigurator::displayName() const
{
    return QStringLiteral("ZEL");
}

QMailMessageServiceEditor *ZelConfigurator::createEditor(QMailMessageServiceFactory::ServiceType type)
{
    // One editor covers both halves of the service; the caller owns it.
    if (type == QMailMessageServiceFactory::Source || type == QMailMessageServiceFactory::Sink)
        return new ZelSettings;
    return nullptr;
}
