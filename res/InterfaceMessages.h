// What the transfer page tells the person when it cannot choose the interface that leads
// to the device. Kept apart from the string table, whose ids are the classic program's.
#pragma once

#include <string>

namespace res {

// No interface that could lead to the device has carrier, even after the wait.
std::string NoInterfaceMessage();
// names: the candidates, comma-separated; the first one serves as the example.
std::string SeveralInterfacesMessage(const std::string& names);
// name: the name given with --interface that no interface has.
std::string UnknownInterfaceMessage(const std::string& name);

}  // namespace res
