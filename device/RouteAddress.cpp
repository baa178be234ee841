#include "device/RouteAddress.h"

namespace device {

int FindDefaultRoute(std::string& address, std::uint32_t& ifIndex)
{
    (void)address;
    (void)ifIndex;
    return 1;
}

unsigned AddressWorker(void* job)
{
    (void)job;
    return 0;
}

void RemoveTemporaryAddress(std::uint32_t nteContext)
{
    (void)nteContext;
}

}  // namespace device
