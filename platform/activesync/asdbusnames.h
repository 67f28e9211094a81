#ifndef ASDBUSNAMES_H
#define ASDBUSNAMES_H

// Where the ActiveSync daemon lives on the session bus. One definition for the proxy, the
// daemon and every broadcast subscription, so the sender check of a subscription and the name
// the daemon owns can never drift apart.
namespace Activesync {
inline constexpr char DaemonServiceName[] = "com.velorin.asdbus";
inline constexpr char DaemonObjectPath[] = "/com/velorin/asdbus";
inline constexpr char DaemonInterfaceName[] = "com.velorin.asdbus";
}

#endif
