// Whether the device answers at its factory address on a link, without any privilege and
// without an address of ours on that link: a datagram sent out of the link makes the
// kernel ask for 192.168.253.1 there (ARP), and the kernel's neighbour table then shows
// whether something answered.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Thread.h"

namespace platform {

// Asks for 192.168.253.1 on every link of ifIndexes at once: a small UDP datagram to its
// discard port, sent out of that link and never through a gateway (a link that carries
// the default route asks on the link itself, so nothing goes to the router), again after
// kProbeResendMs, for up to timeMs or until every link has an answer. Returns the links
// where 192.168.253.1 answered (a resolved neighbour entry with a link-layer address),
// in the order of ifIndexes. A reset of runSignal ends it within milliseconds; stopped
// then says so and the answers seen so far are returned.
//
// The kernel asks from whatever address the PC holds elsewhere (or from 0.0.0.0 when it
// holds none); a device that answers only askers on its own network is not found here.
std::vector<std::uint32_t> FindDeviceLinks(const std::vector<std::uint32_t>& ifIndexes, EventHandle runSignal,
                                           unsigned timeMs, bool& stopped);
inline constexpr unsigned kProbeResendMs = 1500;

// True when the kernel holds a resolved neighbour entry for 192.168.253.1 on interface
// ifIndex (reachable, stale, delay or probe, with a link-layer address): the device has
// answered there lately. For telling a firewall that drops its answers from a device
// that is not there.
bool DeviceNeighbourKnown(std::uint32_t ifIndex);

}  // namespace platform
