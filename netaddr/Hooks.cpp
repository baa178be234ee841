/*
 * Returns fixed constants for address timing and table ownership and leaves the pause point empty,
 * so nothing here waits.
 */
#include "netaddr/Hooks.h"

#include <linux/netfilter/nf_tables.h>

#include "platform/AddressHelper.h"

namespace netaddr {

unsigned LifetimeSeconds()
{
    return platform::kHelperLifetimeSeconds;
}

unsigned RenewSeconds()
{
    return platform::kHelperRenewSeconds;
}

unsigned TableOwnerFlag()
{
    return NFT_TABLE_F_OWNER;
}

void BeforeAct(const char*) {}

}  // namespace netaddr
