/*
 * Checks the argument count, then the operation word, then the index. Both are gathered in a local
 * Command that is copied out only at the end, so the caller's command stays unchanged on any
 * error.
 */
#include "netaddr/Arguments.h"

#include <cstdint>
#include <cstring>

namespace netaddr {

namespace {

constexpr char kUsage[] = "usage: zembrik-netaddr add|remove|keep|check IFINDEX";

bool ParseIfIndex(const char* text, int& index)
{
    if (text[0] == '\0' || text[0] == '0')
        return false;
    // Ten digits at most keep the sum inside 64 bits, so the range test after the loop is exact:
    // 2147483647 passes, 2147483648 is refused there and an eleventh digit in the loop.
    std::int64_t value = 0;
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
        if (i >= 10 || text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value > INT32_MAX)
        return false;
    index = static_cast<int>(value);
    return true;
}

}  // namespace

const char* ParseArguments(int argc, const char* const* argv, Command& command)
{
    if (argc != 3 || !argv || !argv[1] || !argv[2])
        return kUsage;
    Command parsed;
    if (std::strcmp(argv[1], "add") == 0)
        parsed.operation = Operation::Add;
    else if (std::strcmp(argv[1], "remove") == 0)
        parsed.operation = Operation::Remove;
    else if (std::strcmp(argv[1], "keep") == 0)
        parsed.operation = Operation::Keep;
    else if (std::strcmp(argv[1], "check") == 0)
        parsed.operation = Operation::Check;
    else
        return kUsage;
    if (!ParseIfIndex(argv[2], parsed.ifIndex))
        return "IFINDEX must be a decimal number from 1 to 2147483647";
    command = parsed;
    return nullptr;
}

}  // namespace netaddr
