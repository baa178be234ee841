#include "netaddr/Hooks.h"

#include "platform/Net.h"

namespace netaddr {

unsigned LifetimeSeconds()
{
    return platform::kHelperLifetimeSeconds;
}

unsigned RenewSeconds()
{
    return platform::kHelperRenewSeconds;
}

void BeforeAct(const char*) {}

}  // namespace netaddr
