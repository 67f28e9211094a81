/*
 * Declares the sink of the test service, which leaves both the record and the answer to its
 * TestService.
 */
#ifndef TESTSINK_H
#define TESTSINK_H

#include <qmailmessageservice.h>

class TestService;

// Records each transmission ("transmitMessages 3,5") in its service.
class TestSink : public QMailMessageSink
{
    Q_OBJECT

public:
    explicit TestSink(TestService *service);

public slots:
    bool transmitMessages(const QMailMessageIdList &ids) override;

private:
    TestService *m_service;
};

#endif
