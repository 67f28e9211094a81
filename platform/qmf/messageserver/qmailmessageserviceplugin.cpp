/*
 * Gives plugins their shared defaults: no configurator on Qt versions before 6, and one common
 * keys() entry.
 */
#include "qmailmessageserviceplugin.h"

QMailMessageServicePluginInterface::~QMailMessageServicePluginInterface() = default;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
QMailMessageServiceConfigurator *QMailMessageServicePluginInterface::createServiceConfigurator()
{
    return nullptr;
}
#endif

QMailMessageServicePlugin::QMailMessageServicePlugin() = default;

QMailMessageServicePlugin::~QMailMessageServicePlugin() = default;

QStringList QMailMessageServicePlugin::keys() const
{
    // Subclasses that keep this default return the same list, so key() tells them apart.
    return QStringList(QStringLiteral("QMailMessageServicePluginInterface"));
}
