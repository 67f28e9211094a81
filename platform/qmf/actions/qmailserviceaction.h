#ifndef QMAILSERVICEACTION_H
#define QMAILSERVICEACTION_H

#include "qmailglobal.h"
#include "qmailid.h"
#include "qmailmessagekey.h"
#include "qmailmessagepart.h"
#include "qmailmessagepartcontainer.h"
#include "qmailmessagesortkey.h"

#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <vector>

struct QMailActionRequest;

// The client side of a message-server action. A request made through one of the subclasses'
// slots sets the action Pending at once and reaches the message server on the next pass of the
// event loop; the server moves the action through InProgress to Successful or Failed.
//
// An action object runs one request at a time: a request made while the action is Pending or
// InProgress is refused with a warning and leaves the running request untouched.
class QMF_EXPORT QMailServiceAction : public QObject
{
    Q_OBJECT

public:
    enum Connectivity {
        Offline = 0,
        Connecting = 1,
        Connected = 2,
        Disconnected = 3
    };

    enum Activity {
        Pending = 0,
        InProgress = 1,
        Successful = 2,
        Failed = 3
    };

    class QMF_EXPORT Status
    {
    public:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // The current line numbers the codes from 0, in the Qt 5 generation's order, and adds two.
        enum ErrorCode {
            ErrNoError = 0,
            ErrNotImplemented = 1,
            ErrFrameworkFault = 2,
            ErrSystemError = 3,
            ErrInternalServer = 4,
            ErrUnknownResponse = 5,
            ErrLoginFailed = 6,
            ErrCancel = 7,
            ErrFileSystemFull = 8,
            ErrNonexistentMessage = 9,
            ErrEnqueueFailed = 10,
            ErrNoConnection = 11,
            ErrConnectionInUse = 12,
            ErrConnectionNotReady = 13,
            ErrConfiguration = 14,
            ErrInvalidAddress = 15,
            ErrInvalidData = 16,
            ErrTimeout = 17,
            ErrInternalStateReset = 18,
            ErrNoSslSupport = 19,
            ErrUntrustedCertificates = 20
        };
#else
        enum ErrorCode {
            ErrNoError = 0,
            ErrorCodeMinimum = 1024,
            ErrNotImplemented = ErrorCodeMinimum,
            ErrFrameworkFault = 1025,
            ErrSystemError = 1026,
            ErrInternalServer = 1027,
            ErrUnknownResponse = 1028,
            ErrLoginFailed = 1029,
            ErrCancel = 1030,
            ErrFileSystemFull = 1031,
            ErrNonexistentMessage = 1032,
            ErrEnqueueFailed = 1033,
            ErrNoConnection = 1034,
            ErrConnectionInUse = 1035,
            ErrConnectionNotReady = 1036,
            ErrConfiguration = 1037,
            ErrInvalidAddress = 1038,
            ErrInvalidData = 1039,
            ErrTimeout = 1040,
            ErrInternalStateReset = 1041,
            ErrorCodeMaximum = ErrInternalStateReset
        };
#endif

        Status();
        Status(ErrorCode code, const QString &text, const QMailAccountId &accountId,
               const QMailFolderId &folderId, const QMailMessageId &messageId);

        ErrorCode errorCode;
        QString text;
        QMailAccountId accountId;
        QMailFolderId folderId;
        QMailMessageId messageId;
    };

    ~QMailServiceAction() override;

    Connectivity connectivity() const;
    Activity activity() const;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    Status status() const;
#else
    const Status status() const;
#endif
    QPair<uint, uint> progress() const;
    // Pending or InProgress.
    bool isRunning() const;

public slots:
    // Withdraws the running request on the next pass of the event loop: a request still queued
    // at the server fails with ErrCancel, a running one is cancelled at its service. This is the
    // only way to stop a request: destroying the action does not, the server runs it to its end.
    virtual void cancelOperation();

signals:
    void connectivityChanged(QMailServiceAction::Connectivity c);
    void activityChanged(QMailServiceAction::Activity a);
    void statusChanged(const QMailServiceAction::Status &s);
    void progressChanged(uint value, uint total);

protected:
    explicit QMailServiceAction(QObject *parent = nullptr);

    // Starts a request: Pending now, handed to the message server on the next event-loop pass.
    // Returns false (and changes nothing) while a request is running.
    bool submit(const QMailActionRequest &request);
    // A sequence of requests that the client runs as one action: each step is a request of its
    // own at the server, sent when the one before has succeeded. Between the steps the action
    // is Pending again; a step that fails ends the action Failed.
    bool submit(const std::vector<QMailActionRequest> &steps);

private:
    friend class QMailActionDispatcher;

    void post(const QMailActionRequest &request);
    void deliver(quint64 serial, const QMailActionRequest &request);
    void requestCancel(quint64 serial);

    void setActivity(Activity activity);
    void setConnectivity(Connectivity connectivity);
    void setStatus(const Status &status);
    void setProgress(uint value, uint total);
    void fail(Status::ErrorCode code, const QString &text, const QMailAccountId &accountId);

    Connectivity m_connectivity;
    Activity m_activity;
    Status m_status;
    QPair<uint, uint> m_progress;
    // Counts the requests made through this object, so that a delivery or cancellation posted for
    // an earlier request never touches a later one. The steps of a sequence share one serial.
    quint64 m_serial;
    // The steps of a sequence that have not been sent yet.
    std::vector<QMailActionRequest> m_nextSteps;
    // A request has been posted and has not reached the server yet.
    bool m_undelivered;
    // The id of the latest request, 0 before the first; the server's reports name it.
    quint64 m_actionId;
    // Made while the message server ran a plugin's code: the action is the server process's.
    bool m_createdInServer;
};

class QMF_EXPORT QMailRetrievalAction : public QMailServiceAction
{
    Q_OBJECT

public:
    enum RetrievalSpecification {
        Flags = 0,
        MetaData = 1,
        Content = 2,
        Auto = 3
    };

    explicit QMailRetrievalAction(QObject *parent = nullptr);
    ~QMailRetrievalAction() override;

public slots:
    void retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                            bool descending = true);
    void retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId,
                             uint minimum = 0, const QMailMessageSortKey &sort = QMailMessageSortKey());
    void retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                              uint minimum = 0, const QMailMessageSortKey &sort = QMailMessageSortKey());
    void retrieveMessages(const QMailMessageIdList &messageIds, RetrievalSpecification spec = MetaData);
    void retrieveMessagePart(const QMailMessagePart::Location &partLocation);
    void retrieveMessageRange(const QMailMessageId &messageId, uint minimum);
    void retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void retrieveAll(const QMailAccountId &accountId);
#endif
    void exportUpdates(const QMailAccountId &accountId);
    // Three requests in turn: exportUpdates, the account's folder list, its message list with
    // this minimum (both for no particular folder). The source's synchronize is not called.
    void synchronize(const QMailAccountId &accountId, uint minimum);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Deprecated in QMF: the same request as exportUpdates. The current line has dropped it and
    // retrieveAll.
    void synchronizeAll(const QMailAccountId &accountId);
#else
public:
    // The minimum a client asks for when it has no figure of its own.
    static uint defaultMinimum();
#endif
};

class QMF_EXPORT QMailStorageAction : public QMailServiceAction
{
    Q_OBJECT

public:
    explicit QMailStorageAction(QObject *parent = nullptr);
    ~QMailStorageAction() override;

public slots:
    // Local: the server changes the store (deletion with removal records, discarding without)
    // and the account's source never hears of it.
    void flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask);
    void deleteMessages(const QMailMessageIdList &ids);
    void discardMessages(const QMailMessageIdList &ids);
    // Online: the source's flagMessages and deleteMessages, of the first message's account.
    void onlineFlagMessagesAndMoveToStandardFolder(const QMailMessageIdList &ids, quint64 setMask,
                                                   quint64 unsetMask);
    void onlineDeleteMessages(const QMailMessageIdList &ids);
};

class QMF_EXPORT QMailSearchAction : public QMailServiceAction
{
    Q_OBJECT

public:
    enum SearchSpecification {
        Local = 0,
        Remote = 1
    };

    explicit QMailSearchAction(QObject *parent = nullptr);
    ~QMailSearchAction() override;

    // The ids reported as matching by the running or last search.
    QMailMessageIdList matchingMessageIds() const;

public slots:
    void searchMessages(const QMailMessageKey &filter, const QString &bodyText, SearchSpecification spec,
                        const QMailMessageSortKey &sort = QMailMessageSortKey());

signals:
    void messageIdsMatched(const QMailMessageIdList &ids);

private:
    friend class QMailActionDispatcher;

    void addMatchingMessageIds(const QMailMessageIdList &ids);

    QMailMessageIdList m_matchingIds;
};

class QMF_EXPORT QMailTransmitAction : public QMailServiceAction
{
    Q_OBJECT

public:
    explicit QMailTransmitAction(QObject *parent = nullptr);
    ~QMailTransmitAction() override;

public slots:
    // The server passes the account's outgoing messages to its sink: status Outbox without Trash,
    // custom field "dontSend" absent or not "true". Those the sink reports transmitted become
    // Sent and lose Outbox, Draft and LocalOnly; once the action has ended, the server asks the
    // account's source to flag them so as well.
    void transmitMessages(const QMailAccountId &accountId);

signals:
    void messagesTransmitted(const QMailMessageIdList &ids);
    void messagesFailedTransmission(const QMailMessageIdList &ids, QMailServiceAction::Status::ErrorCode code);
};

class QMF_EXPORT QMailProtocolAction : public QMailServiceAction
{
    Q_OBJECT

public:
    explicit QMailProtocolAction(QObject *parent = nullptr);
    ~QMailProtocolAction() override;

public slots:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // The map travels to the server as D-Bus does, so its values must be types D-Bus carries.
    void protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariantMap &data);
#else
    void protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data);
#endif

signals:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    void protocolResponse(const QString &response, const QVariantMap &data);
#else
    void protocolResponse(const QString &response, const QVariant &data);
#endif
};

Q_DECLARE_METATYPE(QMailServiceAction::Connectivity)
Q_DECLARE_METATYPE(QMailServiceAction::Activity)
Q_DECLARE_METATYPE(QMailServiceAction::Status)
Q_DECLARE_METATYPE(QMailServiceAction::Status::ErrorCode)
Q_DECLARE_METATYPE(QMailRetrievalAction::RetrievalSpecification)
Q_DECLARE_METATYPE(QMailSearchAction::SearchSpecification)

#endif
