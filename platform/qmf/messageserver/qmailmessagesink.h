#ifndef QMAILMESSAGESINK_H
#define QMAILMESSAGESINK_H

// Part of the qmailmessageservice.h family: the side of a service that sends messages.

#include "qmailid.h"
#include "qmailserviceaction.h"

#include <QObject>

class QMailMessageService;

class QMailMessageSink : public QObject
{
    Q_OBJECT

public:
    ~QMailMessageSink() override;

public slots:
    // Both forms report ErrNotImplemented and actionCompleted(false) by default and return false.
    virtual bool transmitMessages(const QMailMessageIdList &ids);
    virtual bool transmitMessages(const QMailMessageIdList &ids, quint64 action);

signals:
    void messagesTransmitted(const QMailMessageIdList &ids);
    void messagesTransmitted(const QMailMessageIdList &ids, quint64 action);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code,
                                    quint64 action);

protected:
    // The sink becomes a QObject child of its service.
    explicit QMailMessageSink(QMailMessageService *service);

private:
    QMailMessageService *m_service;

    Q_DISABLE_COPY(QMailMessageSink)
};

#endif
