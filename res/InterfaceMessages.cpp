#include "res/InterfaceMessages.h"

namespace res {

namespace {
constexpr char kTryAgain[] = "Then click OK and press Enter to try again, or press Esc to leave.";
}

std::string NoInterfaceMessage()
{
    return std::string("No network cable seems to be connected: none of this PC's wired network "
                       "interfaces has a link.\n\n"
                       "Connect this PC to your Norvane with a network cable and make sure the "
                       "Norvane is switched on. ")
        + kTryAgain;
}

std::string SeveralInterfacesMessage(const std::string& names)
{
    const std::string first = names.substr(0, names.find(','));
    return "This PC has several network interfaces that could lead to your Norvane: " + names
        + ".\n\nUnplug the ones that do not lead to it and press Enter to try again, or leave "
          "with Esc and start Zembrik with the one to use, for example:\n\nzembrik --interface "
        + first;
}

std::string UnknownInterfaceMessage(const std::string& name)
{
    return "This PC has no network interface called \"" + name
        + "\".\n\nLeave with Esc and start Zembrik again with the name of an interface that "
          "\"ip link\" lists, or without --interface to let Zembrik choose.";
}

}  // namespace res
