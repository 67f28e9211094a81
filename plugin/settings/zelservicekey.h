#ifndef ZELSERVICEKEY_H
#define ZELSERVICEKEY_H

#include <QString>

// The one name of this service: the plugin's key, the service's name, the name of the
// account's service configuration and the account's "service" custom field. Created when the
// library is loaded.
extern const QString zelServiceKey;

#endif
