/*
 * Hands the service to QMF's sink and keeps a ZelService pointer.
 */
#include "zelsink.h"

#include "zelservice.h"

ZelSink::ZelSink(ZelService *service)
    : QMailMessageSink(service)
    , service(service)
{
}
