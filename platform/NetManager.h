// The PC's NetworkManager, as the end of a run needs it. NetworkManager (1.42 seen) drops
// every IPv4 address of a device 6 s after its carrier goes. When another program's
// address is on the device while NetworkManager has it deactivated (our temporary
// address across a device's reboot), NetworkManager takes the device for one configured
// from outside ("connected (externally)", a generated connection kept in memory) and never
// re-activates its own profile: once our address is gone, the PC has no LAN address and
// no default route. So the run records the device's profile before it adds its address,
// and at its end asks NetworkManager to activate that profile again where the device was
// taken over in the meantime. Spoken over the system bus (org.freedesktop.NetworkManager,
// never starting a service); every call has a short timeout. Without NetworkManager, or
// for an interface it does not manage, both operations do nothing and return at once.
// Callable from any thread, one call at a time.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct NetManagerSnapshot {
    std::string interfaceName;   // the interface the snapshot is of
    std::string device;          // NetworkManager's object for it; empty when none manages it
    std::string profile;         // the profile its active connection came from (object path)
    std::string profileUuid;     // the same profile by UUID: paths change if the manager restarts
    std::string profileName;     // its name, for the trace
    bool savedProfile = false;   // a profile of the person's, not one generated from outside
    std::string what;            // one line for the trace: what was found
};

// Records which profile NetworkManager has active on interface ifIndex. An empty snapshot
// (savedProfile false) when NetworkManager is not on the system bus, does not manage the
// interface, has no connection active on it, or runs one it generated for an outside
// configuration. Returns within about a second.
NetManagerSnapshot TakeNetManagerSnapshot(std::uint32_t ifIndex);

// What RestoreNetManager did.
inline constexpr unsigned kNetManagerUnchanged = 0;     // nothing to do: all is as it was, or no profile was recorded
inline constexpr unsigned kNetManagerReactivated = 1;   // the profile is active on the device again
inline constexpr unsigned kNetManagerRestoreFailed = 2; // it was needed, but did not succeed in time

// When the snapshot names a saved profile and the device now has no active connection,
// or one NetworkManager generated for an outside configuration, activates the recorded
// profile on the device again and waits (up to about 10 s) until the device is activated.
// A device running the recorded profile, or another profile of the person's, is left as
// it is. what tells what was found and done, for the trace. Call it once the temporary
// address is gone, so that nothing foreign is left on the device.
unsigned RestoreNetManager(const NetManagerSnapshot& snapshot, std::string& what);

}  // namespace platform
