#include "zelconfigurator.h"

#include "zelservicekey.h"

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
    Q_UNUSED(type);
    // TODO: the account settings editor is not built yet, so no type gets one.
    return nullptr;
}
