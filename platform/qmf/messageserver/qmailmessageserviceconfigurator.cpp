/*
 * Supplies the configurator's defaults: whatever service type is asked about, serviceConstraints()
 * answers with an empty list.
 */
#include "qmailmessageservice.h"

QMailMessageServiceConfigurator::QMailMessageServiceConfigurator() = default;

QMailMessageServiceConfigurator::~QMailMessageServiceConfigurator() = default;

QStringList QMailMessageServiceConfigurator::serviceConstraints(QMailMessageServiceFactory::ServiceType type) const
{
    Q_UNUSED(type)
    return QStringList();
}
