#ifndef ZELCONFIGURATOR_H
#define ZELCONFIGURATOR_H

#include <qmailmessageservice.h>

// Names the service for QMF's account settings and hands out the settings editor.
class ZelConfigurator : public QMailMessageServiceConfigurator
{
public:
    ZelConfigurator();
    ~ZelConfigurator() override;

    QString service() const override;
    QString displayName() const override;
    QMailMessageServiceEditor *createEditor(QMailMessageServiceFactory::ServiceType type) override;
};

#endif
