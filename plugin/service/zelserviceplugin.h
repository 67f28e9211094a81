#ifndef ZELSERVICEPLUGIN_H
#define ZELSERVICEPLUGIN_H

#include <qmailmessageservice.h>

// What the library's plugin object answers on both QMF lines: QMF's message server asks it for
// one service per "zelmail" account. The object itself is of a subclass that names the plugin's
// entry point: ZelSettingsPlugin, which also hands out the settings editor, where QMF still has
// editors (its Qt 5 generation), ZelPluginEntry where it has none (its current line).
class ZelServicePlugin : public QMailMessageServicePlugin
{
    Q_OBJECT

public:
    ZelServicePlugin();

    QString key() const override;
    bool supports(QMailMessageServiceFactory::ServiceType type) const override;
    bool supports(QMailMessage::MessageType type) const override;
    QMailMessageService *createService(const QMailAccountId &accountId) override;
};

// The metadata's interface id; QMF reads neither it nor any JSON.
#define ZELMAIL_PLUGIN_IID "com.velorin.zelmail.QMailMessageServicePluginInterface"

#endif
