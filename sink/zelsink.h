#ifndef ZELSINK_H
#define ZELSINK_H

#include <qmailmessageservice.h>

class ZelService;

// The account's message sink. The service forwards its actionCompleted(bool) as its own.
// TODO: transmission (one send request per message, the Sent-folder synchronisation and the
// automatic outbox transmission) is not built yet; until then QMF's default sink answers.
class ZelSink : public QMailMessageSink
{
    Q_OBJECT

public:
    explicit ZelSink(ZelService *service);

signals:
    void actionCompleted(bool success);

private:
    ZelService *service;
};

#endif
