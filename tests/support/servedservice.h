#ifndef SERVEDSERVICE_H
#define SERVEDSERVICE_H

#include "zelservice.h"

#include <messageserver.h>

#include <QPointer>

#include <memory>

// A fresh stand-in message server that serves a new service of `account`, which the server owns
// from then on (it deletes the service when it goes). For suites that link the static core rather
// than load the plugin module; false when the server refuses the service.
inline bool serveNewService(std::unique_ptr<MessageServer> &server, QPointer<ZelService> &service,
                            const QMailAccountId &account)
{
    server.reset(new MessageServer);
    service = new ZelService(account);
    return server->addService(service);
}

#endif
