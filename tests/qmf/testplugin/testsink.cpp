/*
 * Writes a transmission as one line with its message ids joined by commas; an empty list leaves
 * nothing after the space.
 */
#include "testsink.h"

#include "testservice.h"

#include <QStringList>

TestSink::TestSink(TestService *service)
    : QMailMessageSink(service)
    , m_service(service)
{
}

bool TestSink::transmitMessages(const QMailMessageIdList &ids)
{
    QStringList texts;
    for (const QMailMessageId &id : ids)
        texts.append(QString::number(id.toULongLong()));
    return m_service->handleCall(QStringLiteral("transmitMessages %1").arg(texts.join(QLatin1Char(','))));
}
