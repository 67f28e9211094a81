/*
 * Creates a new ZelConfigurator for each call and keeps no pointer to it.
 */
#include "zelsettingsplugin.h"

#include <zelconfigurator.h>

ZelSettingsPlugin::ZelSettingsPlugin() = default;

QMailMessageServiceConfigurator *ZelSettingsPlugin::createServiceConfigurator()
{
    return new ZelConfigurator;
}
