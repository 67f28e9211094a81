#ifndef ZELSETTINGS_H
#define ZELSETTINGS_H

#include "ui_zelsettings.h"

#include <qmailmessageservice.h>

#include <QHash>
#include <QString>

class QLabel;
class QLineEdit;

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
    // A field that gives no port number stores the default port. A password that QMF's
    // encoded form cannot hold is refused: nothing is written, the form says why, and the
    // answer is false. A stored value that the form could not show as it is stored is
    // written back unchanged unless its field was changed.
    bool updateAccount(QMailAccount *account, QMailAccountConfiguration *config) override;

private:
    void showField(QLineEdit *field, const QString &key, const QString &shown, bool faithful, const QString &stored);
    struct Kept
    {
        QString shown;
        QString stored;
    };
    // The stored value to write back for a key whose field still holds what was shown, or null.
    const Kept *keptFor(const QString &key, const QString &fromField) const;
    // The text to store for a field: the stored text when the form could not show it and the
    // field still holds what was shown, otherwise the field's own.
    QString keptOr(const QString &key, const QString &fromField) const;
    void updatePasswordMessage();

    // Stored values that the form could not show faithfully, by configuration key.
    QHash<QString, Kept> kept;
    QLabel *passwordMessage;
};

#endif
