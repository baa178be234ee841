// The keeper's client: the one address the wizard puts on an interface, added, kept and
// removed by the helper zembrik-netaddr (its contract: platform/AddressHelper.h), which
// this side starts, talks to and replaces should it die.
#pragma once

#include <cstdint>
#include <string>

#include "platform/AddressHelper.h"

namespace platform {

// ---- the temporary address ------------------------------------------------------------
// Adds address/mask to interface ifIndex and keeps it there: starts "zembrik-netaddr keep
// ifIndex" and holds its stdin and stdout (one socket, close-on-exec), so the helper lives
// exactly as long as this process unless told otherwise. Only the helper's address and
// mask are accepted. 0: added; context is a nonzero value that names exactly this
// address on this interface (its keeper), and instance the keeper's pid. Otherwise the
// NetResult of the failure; context and instance are not written, and nothing of ours
// stays on the interface: a keeper that does not answer within its time limit is killed
// and a one-shot removal follows. An address the interface already holds and that is not
// ours is never taken over: the add fails with kNetAddressExists.
//
// kNetAddressExists comes in two kinds. When the helper answered "present", it keeps
// running with only its firewall table (so the upload from the address that stands
// there still passes the PC's firewall): context and instance ARE written then, naming
// that keeper, and DeleteIPAddress(context) ends it (returning kNetAddressMissing, the
// address stays untouched), as do DeleteAllIPAddresses and the end of this process.
// When it answered "error 3" nothing keeps running and context is not written. So a
// caller that gets kNetAddressExists with a context other than the one it passed in
// must hand that context to DeleteIPAddress in time, as for a success.
//
// A keeper that ends while its address is still needed (killed, crashed; not after a
// DeleteIPAddress of its context) is replaced by a new "zembrik-netaddr keep" on the same
// interface, up to three tries a second apart (and at most five replacements per
// context); the new one takes over our address or puts it back. The context stays valid;
// instance keeps the first keeper's pid. The timeline says "address keeper ended
// unexpectedly (signal 9); starting a new one".
unsigned AddIPAddress(const std::string& address, const std::string& mask, std::uint32_t ifIndex,
                      std::uint32_t& context, std::uint32_t& instance);

// Removes the address that context names: tells its keeper, or, when the keeper is gone
// (killed, crashed, hung), runs "zembrik-netaddr remove". Either way only an address with
// our mark is removed. After a removal, or when nothing of ours is left, every later call
// with the same context changes nothing (kNetAddressMissing); after a failed removal the
// next call tries again. Context 0 is not a context. Any thread; calls are serialised.
// SIGPIPE and SIGCHLD may be ignored or not: neither changes the outcome.
unsigned DeleteIPAddress(std::uint32_t context);

// The helper's absolute path: beside the running executable, else in the installed
// libexec folder; empty when neither holds an executable helper.
std::string AddressHelperPath();

// For tests: run this helper in place of the one found by AddressHelperPath (empty: back
// to the search).
void SetAddressHelperPath(const std::string& path);

// The helper this process runs: the one set for tests, else AddressHelperPath().
std::string AddressHelperInUse();

// For tests: removes every address this process still keeps, as DeleteIPAddress would.
void DeleteAllIPAddresses();

// For tests: how many times this process has run the helper.
unsigned AddressHelperRuns();

}  // namespace platform
