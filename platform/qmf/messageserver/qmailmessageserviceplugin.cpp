#include "qmailmessageserviceplugin.h"

QMailMessageServicePluginInterface::~QMailMessageServicePluginInterface() = default;

QMailMessageServiceConfigurator *QMailMessageServicePluginInterface::createServiceConfigurator()
{
    return nullptr;
}

QMailMessageServicePlugin::QMailMessageServicePlugin() = default;

QMailMessageServicePlugin::~QMailMessageServicePlugin() = default;

QStringList QMailMessageServicePlugin::keys() const
{
    return QStringList(QStringLiteral("QMailMessageServicePluginInterface"));
}
