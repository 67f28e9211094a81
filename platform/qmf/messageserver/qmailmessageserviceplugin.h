#ifndef QMAILMESSAGESERVICEPLUGIN_H
#define QMAILMESSAGESERVICEPLUGIN_H

// Part of the qmailmessageservice.h family: what a message-service plugin offers.

#include "qmailid.h"
#include "qmailmessage.h"
#include "qmailmessageservicefactory.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qfactoryinterface.h>

class QMailMessageService;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class QMailMessageServiceConfigurator;
#endif

class QMailMessageServicePluginInterface
{
public:
    virtual ~QMailMessageServicePluginInterface();

    // The plugin's service key: the name of the account's service configuration.
    virtual QString key() const = 0;
    virtual bool supports(QMailMessageServiceFactory::ServiceType type) const = 0;
    virtual bool supports(QMailMessage::MessageType type) const = 0;
    // The caller owns the service.
    virtual QMailMessageService *createService(const QMailAccountId &id) = 0;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // The caller owns the configurator; null when the plugin has none. Gone in the current line.
    virtual QMailMessageServiceConfigurator *createServiceConfigurator();
#endif

    virtual QStringList keys() const = 0;
};

#define QMailMessageServicePluginInterface_iid "org.qt-project.Qt.QMailMessageServicePluginInterface"
Q_DECLARE_INTERFACE(QMailMessageServicePluginInterface, QMailMessageServicePluginInterface_iid)

// The base of every plugin: a subclass adds Q_OBJECT, Q_PLUGIN_METADATA(IID ...) and the
// interface's service functions. The message server keeps each loaded plugin under its key().
class QMailMessageServicePlugin : public QObject, public QMailMessageServicePluginInterface
{
    Q_OBJECT
    Q_INTERFACES(QMailMessageServicePluginInterface)

public:
    QMailMessageServicePlugin();
    ~QMailMessageServicePlugin() override;

    // Names the interface, not the service.
    QStringList keys() const override;
};

#endif
