#ifndef ZELMETATYPES_H
#define ZELMETATYPES_H

namespace Zel {
// Registers, once per process, every type that crosses a queued connection, a signal spy or
// D-Bus in the plugin. Safe to call from every constructor that needs it.
void registerMetaTypes();
}

#endif
