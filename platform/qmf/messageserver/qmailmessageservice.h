#ifndef QMAILMESSAGESERVICE_H
#define QMAILMESSAGESERVICE_H

// The message-service family, as plugins include it: factory types, the plugin interface and
// base, the service with its source and sink, and (Qt 5 generation only: the current line removed
// them) the configurator and the settings editor.
//
// As in QMF's Qt 5 generation, the editor is declared here and this header includes <QWidget>
// itself unless QMF_NO_WIDGETS is defined; QMF's pkg-config module does not require Qt Widgets,
// so whoever includes this header brings Qt Widgets' include path. QMF_NO_WIDGETS also takes the
// configurator's createEditor away, so it must match how the library was built.

#include "qmailaccount.h"
#include "qmailaccountconfiguration.h"
#include "qmailid.h"
#include "qmailmessageservicefactory.h"
#include "qmailmessageserviceplugin.h"
#include "qmailmessagesink.h"
#include "qmailmessagesource.h"
#include "qmailserviceaction.h"

#include <QObject>
#include <QString>
#include <QStringList>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0) && !defined(QMF_NO_WIDGETS)
#include <QWidget>
#endif

// One account's service. The message server creates it through the plugin, calls its source and
// sink for one action at a time (unless usesConcurrentActions()), and follows its signals:
// statusChanged with an error fails the running action, actionCompleted ends it.
class QMailMessageService : public QObject
{
    Q_OBJECT

public:
    QMailMessageService();
    ~QMailMessageService() override;

    virtual QString service() const = 0;
    virtual QMailAccountId accountId() const = 0;

    // false by default; source() and sink() must only be called when these answer true.
    virtual bool hasSource() const;
    virtual QMailMessageSource &source() const;
    virtual bool hasSink() const;
    virtual QMailMessageSink &sink() const;

    virtual bool available() const = 0;
    virtual bool requiresReregistration() const;
    virtual bool usesConcurrentActions() const;

public slots:
    virtual bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text) = 0;
    // Calls the form without the action number by default.
    virtual bool cancelOperation(QMailServiceAction::Status::ErrorCode code, const QString &text, quint64 action);

signals:
    void availabilityChanged(bool available);
    void availabilityChanged(bool available, quint64 action);
    void connectivityChanged(QMailServiceAction::Connectivity connectivity);
    void connectivityChanged(QMailServiceAction::Connectivity connectivity, quint64 action);
    void activityChanged(QMailServiceAction::Activity activity);
    void activityChanged(QMailServiceAction::Activity activity, quint64 action);
    void statusChanged(const QMailServiceAction::Status status);
    void statusChanged(const QMailServiceAction::Status status, quint64 action);
    void progressChanged(uint progress, uint total);
    void progressChanged(uint progress, uint total, quint64 action);
    void actionCompleted(bool success);
    void actionCompleted(bool success, quint64 action);

protected:
    // Emits statusChanged (the form with the action number when action is not 0). An error's text
    // is filled in here: an empty one becomes QMF's standard text for the code, a non-empty one
    // gains a line feed and the standard text in brackets; a code without a standard text is
    // written "<Error N>". A status without an error keeps its text.
    void updateStatus(QMailServiceAction::Status::ErrorCode code, const QString &text = QString(),
                      const QMailAccountId &accountId = QMailAccountId(),
                      const QMailFolderId &folderId = QMailFolderId(),
                      const QMailMessageId &messageId = QMailMessageId(), quint64 action = 0);
    // For socket errors: code is a QAbstractSocket::SocketError, which only chooses the text; the
    // status always carries ErrSystemError. Pass an ErrorCode to the other overload for anything
    // else, ErrNoError included.
    void updateStatus(int code, const QString &text = QString(),
                      const QMailAccountId &accountId = QMailAccountId(),
                      const QMailFolderId &folderId = QMailFolderId(),
                      const QMailMessageId &messageId = QMailMessageId(), quint64 action = 0);

private:
    // The base source and sink report their default outcomes through the service's status.
    friend class QMailMessageSource;
    friend class QMailMessageSink;

    Q_DISABLE_COPY(QMailMessageService)
};

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)

#ifndef QMF_NO_WIDGETS
// The widget in which a service's account settings are edited.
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

// Names a service for account settings and makes its settings editor.
class QMailMessageServiceConfigurator
{
public:
    QMailMessageServiceConfigurator();
    virtual ~QMailMessageServiceConfigurator();

    virtual QString service() const = 0;
    virtual QString displayName() const = 0;
    // Services that must be configured with this one; none by default.
    virtual QStringList serviceConstraints(QMailMessageServiceFactory::ServiceType type) const;
#ifndef QMF_NO_WIDGETS
    // The caller owns the editor; null for a type the service does not edit.
    virtual QMailMessageServiceEditor *createEditor(QMailMessageServiceFactory::ServiceType type) = 0;
#endif

private:
    Q_DISABLE_COPY(QMailMessageServiceConfigurator)
};

#endif

#endif
