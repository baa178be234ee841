// The few values and points of the helper that its tests may change: they link a build of
// their own (zembrik-netaddr-hooks) with tests/support/NetaddrTestHooks.cpp in place of
// netaddr/Hooks.cpp. The installed helper has none of it: nothing it reads decides them.
#pragma once

namespace netaddr {

// The valid lifetime of the helper's address and the time between its renewals, seconds.
unsigned LifetimeSeconds();
unsigned RenewSeconds();

// The flag that asks the kernel to tie the firewall table to the keeper's socket
// (NFT_TABLE_F_OWNER). The test build asks with a flag no kernel knows, so that the
// keeper meets the refusal of a kernel before 5.12 and works without owned tables.
unsigned TableOwnerFlag();

// Called after the helper has looked at the kernel's state and before it acts on it
// (what: "renew", "remove"). The test build can pause here.
void BeforeAct(const char* what);

}  // namespace netaddr
