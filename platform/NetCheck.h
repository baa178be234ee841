// Whether the address helper could do its work here, asked before the wizard touches the
// device: "zembrik-netaddr check IFINDEX" changes nothing and tells.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Runs "<AddressHelperPath()> check ifIndex" (no shell, an empty environment, at most a
// few seconds) and returns kNetOk when the helper holds CAP_NET_ADMIN and ifIndex names
// an interface other than loopback. Otherwise the NetResult: kNetNotPermitted,
// kNetNoInterface, kNetHelperMissing (no executable helper), kNetHelperAborted (it could
// not be run, was killed or overran its time), and why holds the helper's reason (its
// stderr, at most a few hundred bytes, as plain text) or ours. Any thread.
unsigned CheckAddressHelper(std::uint32_t ifIndex, std::string& why);

// The same with the helper at helperPath (tests).
unsigned CheckAddressHelper(const std::string& helperPath, std::uint32_t ifIndex, std::string& why);

}  // namespace platform
