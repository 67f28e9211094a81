#ifndef QMAILMESSAGESERVICECONFIGURATOR_H
#define QMAILMESSAGESERVICECONFIGURATOR_H

// Part of the qmailmessageservice.h family: names a service for account settings and makes its
// settings editor.

#include "qmailmessageservicefactory.h"

#include <QString>
#include <QStringList>

class QMailMessageServiceEditor;

class QMailMessageServiceConfigurator
{
public:
    QMailMessageServiceConfigurator();
    virtual ~QMailMessageServiceConfigurator();

    virtual QString service() const = 0;
    virtual QString displayName() const = 0;
    // Services that must be configured with this one; none by default.
    virtual QStringList serviceConstraints(QMailMessageServiceFactory::ServiceType type) const;
    // The caller owns the editor; null for a type the service does not edit.
    virtual QMailMessageServiceEditor *createEditor(QMailMessageServiceFactory::ServiceType type) = 0;

private:
    Q_DISABLE_COPY(QMailMessageServiceConfigurator)
};

#endif
