#ifndef ZELSERVICEPLUGIN_H
#define ZELSERVICEPLUGIN_H

#include <qmailmessageservice.h>

// The library's single plugin object: QMF's message server takes it through Qt's plugin
// entry point and asks it for one service per "zelmail" account. Qt's generated
// qt_plugin_instance keeps it in a guarded pointer and creates it again if it was deleted.
class ZelServicePlugin : public QMailMessageServicePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.velorin.zelmail.QMailMessageServicePluginInterface")

public:
    ZelServicePlugin();

    QString key() const override;
    bool supports(QMailMessageServiceFactory::ServiceType type) const override;
    bool supports(QMailMessage::MessageType type) const override;
    QMailMessageService *createService(const QMailAccountId &accountId) override;
    QMailMessageServiceConfigurator *createServiceConfigurator() override;
};

#endif
