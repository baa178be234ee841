/*
 * Formats the temporary address with its prefix and turns dotted text into a host-order number
 * through inet_pton, after refusing a null pointer.
 */
#include "platform/Addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace platform {

std::string TemporaryNetworkText()
{
    return std::string(kTemporaryAddress) + "/" + std::to_string(kTemporaryPrefixLength);
}

bool ParseIPv4(const char* text, std::uint32_t& address)
{
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1)
        return false;
    address = ntohl(a.s_addr);
    return true;
}

}  // namespace platform
