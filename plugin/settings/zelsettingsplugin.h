#ifndef ZELSETTINGSPLUGIN_H
#define ZELSETTINGSPLUGIN_H

#include <zelserviceplugin.h>

// The plugin object where QMF's account setup asks plugins for a settings editor (its Qt 5
// generation): Qt's generated qt_plugin_instance keeps it in a guarded pointer and creates it
// again if it was deleted.
class ZelSettingsPlugin : public ZelServicePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZELMAIL_PLUGIN_IID)

public:
    ZelSettingsPlugin();

    QMailMessageServiceConfigurator *createServiceConfigurator() override;
};

#endif
