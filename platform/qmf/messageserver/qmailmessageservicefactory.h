#ifndef QMAILMESSAGESERVICEFACTORY_H
#define QMAILMESSAGESERVICEFACTORY_H

// Part of the qmailmessageservice.h family: the service types that plugins and configurators
// answer for.
class QMailMessageServiceFactory
{
public:
    enum ServiceType {
        Any = 0,
        Source = 1,
        Sink = 2,
        Storage = 3
    };
};

#endif
