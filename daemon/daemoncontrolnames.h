#ifndef DAEMONCONTROLNAMES_H
#define DAEMONCONTROLNAMES_H

// Where the stand-in daemon's control object lives and what it says; shared by the daemon and
// the test fixture (tests/support) so the two cannot drift apart.
namespace AsDaemonControl {
inline constexpr char ObjectPath[] = "/com/velorin/asdbus/control";
inline constexpr char InterfaceName[] = "com.velorin.asdbus.Control";
// The D-Bus error of a control call that cannot be done.
inline constexpr char ErrorName[] = "com.velorin.asdbus.Control.Error";
// Printed on stdout, alone on its line, once the daemon's name is owned.
inline constexpr char ReadyLine[] = "asdaemon-standin ready";
}

#endif
