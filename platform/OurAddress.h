// What the kernel holds of the wizard's address on one interface, as the keeper's client
// needs it after a removal whose answer was lost. Read through rtnetlink; needs no
// privilege.
#pragma once

#include <cstdint>

namespace platform {

// True unless the kernel shows for certain that interface ifIndex holds no address of
// ours (192.168.253.10/24 with the helper's mark): a removal whose result was lost is
// then known to have worked.
bool OurAddressMayBeOn(std::uint32_t ifIndex);

}  // namespace platform
