#ifndef TESTSERVICEPLUGIN_H
#define TESTSERVICEPLUGIN_H

#include <qmailmessageservice.h>

// The message-service plugin that tst_messageserver loads: key "testservice", one TestService
// per account.
class TestServicePlugin : public QMailMessageServicePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QMailMessageServicePluginInterface_iid)

public:
    QString key() const override;
    bool supports(QMailMessageServiceFactory::ServiceType type) const override;
    bool supports(QMailMessage::MessageType type) const override;
    QMailMessageService *createService(const QMailAccountId &id) override;
};

#endif
