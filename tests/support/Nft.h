// Reading an nftables rule's counter from a test that runs in a namespace of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// The packets counted by the one counter of table "inet NAME"; -1 when it cannot be read.
inline long NftCounter(const char* table)
{
    const std::string command = std::string("nft list table inet ") + table + " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return -1;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr)
        text += buffer;
    pclose(out);
    const auto at = text.find("counter packets ");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + 16);
}

}  // namespace testsupport
