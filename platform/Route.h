// The PC's routing table: where its default route leads. Read through rtnetlink; needs
// no privilege.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// ---- routes ---------------------------------------------------------------------------
// The IPv4 default route of the main routing table that has an IPv4 next hop; of several,
// the one with the lowest metric. 0: found, nextHop holds the gateway as dotted text and
// ifIndex its interface. Nonzero: none (or the table could not be read); nothing written.
int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex);
// The same with onlyIfIndex nonzero: only default routes of the main table whose next
// hop leads out of interface onlyIfIndex count (--interface NAME), never one through
// another interface; of several, again the lowest metric. onlyIfIndex 0: as above.
int GetDefaultRoute(std::string& nextHop, std::uint32_t& ifIndex, std::uint32_t onlyIfIndex);

}  // namespace platform
