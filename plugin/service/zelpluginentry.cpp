/*
 * Supplies only the constructor; the plugin's answers come from ZelServicePlugin.
 */
#include "zelpluginentry.h"

ZelPluginEntry::ZelPluginEntry() = default;
