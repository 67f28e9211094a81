#ifndef QMAILMESSAGESERVICEEDITOR_H
#define QMAILMESSAGESERVICEEDITOR_H

// Part of the qmailmessageservice.h family: the widget in which a service's account settings
// are edited.

#include "qmailaccount.h"
#include "qmailaccountconfiguration.h"

#include <QWidget>

class QMailMessageServiceEditor : public QWidget
{
    Q_OBJECT

public:
    QMailMessageServiceEditor();
    ~QMailMessageServiceEditor() override;

    // Shows the account's settings; a default account stands for a new one.
    virtual void displayConfiguration(const QMailAccount &account, const QMailAccountConfiguration &config) = 0;
    // Writes the edited settings back; false when they cannot be accepted.
    virtual bool updateAccount(QMailAccount *account, QMailAccountConfiguration *config) = 0;
};

#endif
