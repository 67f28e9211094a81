#ifndef ZELSETTINGS_H
#define ZELSETTINGS_H

#include "ui_zelsettings.h"

#include <qmailmessageservice.h>

// The widget in which the account's connection settings are edited. QMF's account setup gets
// it from the configurator, fills it from an existing account with displayConfiguration() and,
// when the user accepts, has updateAccount() write the fields into the account's "zelmail"
// service configuration and fix the account's capabilities for this service.
class ZelSettings : public QMailMessageServiceEditor, private Ui::ZelSettings
{
    Q_OBJECT

public:
    ZelSettings();

    // Shows the stored settings, or those of a new account when the configuration has no
    // "zelmail" service; the account itself is not consulted.
    void displayConfiguration(const QMailAccount &account, const QMailAccountConfiguration &config) override;
    // Never refuses: a field that gives no port number stores the default port.
    bool updateAccount(QMailAccount *account, QMailAccountConfiguration *config) override;
};

#endif
