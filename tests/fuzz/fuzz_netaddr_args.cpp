// Fuzzing of zembrik-netaddr's command line: the one piece of outside input a caller
// hands the privileged helper. The input is split at zero bytes into argv entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netaddr/Arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> words{"zembrik-netaddr"};
    std::string word;
    for (std::size_t i = 0; i < size && words.size() < 8; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (words.size() < 8)
        words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);

    netaddr::Command command;
    command.ifIndex = -5;
    const char* error = netaddr::ParseArguments(static_cast<int>(words.size()), argv.data(), command);
    if (error) {
        if (command.ifIndex != -5 || std::strlen(error) == 0)
            std::abort();   // a refusal writes nothing
        return 0;
    }
    // Accepted: exactly an operation and the canonical decimal form of a valid index.
    if (words.size() != 3 || command.ifIndex < 1 || std::to_string(command.ifIndex) != words[2])
        std::abort();
    if (words[1] != "add" && words[1] != "remove" && words[1] != "keep"
        && words[1] != "check")
        std::abort();
    return 0;
}
