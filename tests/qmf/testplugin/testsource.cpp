#include "testsource.h"

#include "testservice.h"

#include <QStringList>

namespace {

QString idText(quint64 id)
{
    return QString::number(id);
}

template <typename IdList>
QString idsText(const IdList &ids)
{
    QStringList texts;
    for (const auto &id : ids)
        texts.append(idText(id.toULongLong()));
    return texts.join(QLatin1Char(','));
}

} // namespace

TestSource::TestSource(TestService *service)
    : QMailMessageSource(service)
    , m_service(service)
{
}

bool TestSource::retrieveFolderList(const QMailAccountId &accountId, const QMailFolderId &folderId, bool descending)
{
    return m_service->handleCall(QStringLiteral("retrieveFolderList %1 %2 %3")
                                     .arg(idText(accountId.toULongLong()), idText(folderId.toULongLong()),
                                          descending ? QStringLiteral("true") : QStringLiteral("false")));
}

bool TestSource::retrieveMessageList(const QMailAccountId &accountId, const QMailFolderId &folderId, uint minimum,
                                     const QMailMessageSortKey &)
{
    return m_service->handleCall(QStringLiteral("retrieveMessageList %1 %2 %3")
                                     .arg(idText(accountId.toULongLong()), idText(folderId.toULongLong()))
                                     .arg(minimum));
}

bool TestSource::retrieveMessageLists(const QMailAccountId &accountId, const QMailFolderIdList &folderIds,
                                      uint minimum, const QMailMessageSortKey &)
{
    return m_service->handleCall(QStringLiteral("retrieveMessageLists %1 %2 %3")
                                     .arg(idText(accountId.toULongLong()), idsText(folderIds))
                                     .arg(minimum));
}

bool TestSource::retrieveMessages(const QMailMessageIdList &messageIds,
                                  QMailRetrievalAction::RetrievalSpecification spec)
{
    return m_service->handleCall(QStringLiteral("retrieveMessages %1 %2").arg(idsText(messageIds)).arg(int(spec)));
}

bool TestSource::retrieveMessagePart(const QMailMessagePart::Location &partLocation)
{
    return m_service->handleCall(QStringLiteral("retrieveMessagePart %1").arg(partLocation.toString(true)));
}

bool TestSource::retrieveMessageRange(const QMailMessageId &messageId, uint minimum)
{
    return m_service->handleCall(
        QStringLiteral("retrieveMessageRange %1 %2").arg(idText(messageId.toULongLong())).arg(minimum));
}

bool TestSource::retrieveMessagePartRange(const QMailMessagePart::Location &partLocation, uint minimum)
{
    return m_service->handleCall(
        QStringLiteral("retrieveMessagePartRange %1 %2").arg(partLocation.toString(true)).arg(minimum));
}

bool TestSource::retrieveAll(const QMailAccountId &accountId)
{
    return m_service->handleCall(QStringLiteral("retrieveAll %1").arg(idText(accountId.toULongLong())));
}

bool TestSource::exportUpdates(const QMailAccountId &accountId)
{
    const bool accepted = m_service->handleCall(QStringLiteral("exportUpdates %1").arg(idText(accountId.toULongLong())));
    if (m_service->property("defaultExport").toBool())
        return QMailMessageSource::exportUpdates(accountId);
    return accepted;
}

bool TestSource::synchronize(const QMailAccountId &accountId)
{
    return m_service->handleCall(QStringLiteral("synchronize %1").arg(idText(accountId.toULongLong())));
}

bool TestSource::flagMessages(const QMailMessageIdList &ids, quint64 setMask, quint64 unsetMask)
{
    m_service->handleCall(QStringLiteral("flagMessages %1 %2 %3").arg(idsText(ids)).arg(setMask).arg(unsetMask));
    return QMailMessageSource::flagMessages(ids, setMask, unsetMask);
}

bool TestSource::deleteMessages(const QMailMessageIdList &ids)
{
    m_service->handleCall(QStringLiteral("deleteMessages %1").arg(idsText(ids)));
    return QMailMessageSource::deleteMessages(ids);
}

bool TestSource::searchMessages(const QMailMessageKey &, const QString &bodyText, const QMailMessageSortKey &)
{
    return m_service->handleCall(QStringLiteral("searchMessages %1").arg(bodyText));
}

bool TestSource::cancelSearch()
{
    return m_service->handleCall(QStringLiteral("cancelSearch"));
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// The current line's payload is a map; the test puts its number under "value".
bool TestSource::protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariantMap &data)
{
    const QString text = data.value(QStringLiteral("value")).toString();
#else
bool TestSource::protocolRequest(const QMailAccountId &accountId, const QString &request, const QVariant &data)
{
    const QString text = data.toString();
#endif
    return m_service->handleCall(QStringLiteral("protocolRequest %1 %2 %3")
                                     .arg(idText(accountId.toULongLong()), request, text));
}
