// The PC's routing table and the one address the wizard puts on an interface.
//
// Reading the routing table needs no privilege (platform/Route.h). Adding and removing an
// address needs CAP_NET_ADMIN, which the wizard itself never holds: both run in the small
// helper program zembrik-netaddr (its contract: platform/AddressHelper.h; its client:
// platform/AddressKeeper.h; what the kernel holds of it: platform/OurAddress.h).
#pragma once

#include "platform/AddressHelper.h"
#include "platform/AddressKeeper.h"
#include "platform/Addresses.h"
#include "platform/OurAddress.h"
#include "platform/Route.h"
