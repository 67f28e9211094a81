#ifndef ZELPLUGINENTRY_H
#define ZELPLUGINENTRY_H

#include "zelserviceplugin.h"

// The plugin object where QMF has no settings editors (its current line): Qt's generated
// qt_plugin_instance keeps it in a guarded pointer and creates it again if it was deleted.
class ZelPluginEntry : public ZelServicePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZELMAIL_PLUGIN_IID)

public:
    ZelPluginEntry();
};

#endif
