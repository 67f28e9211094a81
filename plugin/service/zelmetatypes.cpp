/*
 * Registers the plugin's types with Qt's meta-type system by name.
 */
#include "zelmetatypes.h"

#include "asdaemonrequest.h"

#include <qmailserviceaction.h>
#include <searchtypes.h>

void Zel::registerMetaTypes()
{
    // The initialiser of this static runs on the first call only; later calls skip it.
    static const bool registered = [] {
        qRegisterMetaType<AsDaemonRequest *>("AsDaemonRequest*");
        qRegisterMetaType<QMailServiceAction::Status::ErrorCode>("QMailServiceAction::Status::ErrorCode");
        Activesync::registerTypes();
        return true;
    }();
    Q_UNUSED(registered);
}
