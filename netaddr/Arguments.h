// The helper's command line, parsed without touching the system: a fuzz target and the
// tests call it directly.
#pragma once

namespace netaddr {

enum class Operation { Add, Remove, Keep, Check };

struct Command {
    Operation operation = Operation::Add;
    int ifIndex = 0;
};

// "add IFINDEX", "remove IFINDEX", "keep IFINDEX" or "check IFINDEX" (argv[0] is the
// program), IFINDEX in decimal, 1 to 2^31-1, without sign, spaces or leading zeros.
// Returns null and fills command, or the message that says what is wrong. Reads nothing
// beyond argc entries and their terminating zeros.
const char* ParseArguments(int argc, const char* const* argv, Command& command);

}  // namespace netaddr
