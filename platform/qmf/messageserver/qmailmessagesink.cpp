/*
 * Refuses transmission by default: the plain form forwards action 0 to the other, which reports
 * the status and then the completion.
 */
#include "qmailmessagesink.h"

#include "qmailmessageservice.h"

QMailMessageSink::QMailMessageSink(QMailMessageService *service)
    : QObject(service)
    , m_service(service)
{
}

QMailMessageSink::~QMailMessageSink() = default;

bool QMailMessageSink::transmitMessages(const QMailMessageIdList &ids)
{
    // This is a virtual call, so a subclass that overrides only the action form serves both.
    return transmitMessages(ids, 0);
}

bool QMailMessageSink::transmitMessages(const QMailMessageIdList &ids, quint64 action)
{
    Q_UNUSED(ids)
    m_service->updateStatus(QMailServiceAction::Status::ErrNotImplemented,
                            tr("This function is not currently supported."), m_service->accountId(),
                            QMailFolderId(), QMailMessageId(), action);
    // Zero means no action number.
    if (action)
        emit m_service->actionCompleted(false, action);
    else
        emit m_service->actionCompleted(false);
    return false;
}
