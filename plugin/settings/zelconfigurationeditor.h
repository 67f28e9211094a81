#ifndef ZELCONFIGURATIONEDITOR_H
#define ZELCONFIGURATIONEDITOR_H

#include "zelconfiguration.h"

// Typed writing of the account's "zelmail" service configuration; the configuration must
// already hold that service and must outlive the editor. There is no setter for "pushEnabled":
// nothing in the plugin writes that key.
class ZelConfigurationEditor : public ZelConfiguration
{
public:
    explicit ZelConfigurationEditor(QMailAccountConfiguration *config);

    void setMailEmail(const QString &email);
    void setMailDomain(const QString &domain);
    void setMailUserName(const QString &userName);
    void setMailServer(const QString &server);
    // Stored in QMF's encoded form, which is where the daemon reads it from.
    void setMailPassword(const QString &password);
    void setMailPort(int port);
    void setMailEncryption(int encryption);
    // Not in the settings form; for integrators and tests.
    void setCallTimeout(int milliseconds);
};

#endif
