// zembrik: the Norvane Rescue Utility.
#include <cstdio>
#include <cstring>

#include "app/RescueApp.h"
#include "app/RescuePageDlg.h"
#include "platform/Application.h"
#include "platform/Thread.h"

namespace {

constexpr char kUsage[] =
    "Usage: zembrik [--help] [--version]\n"
    "\n"
    "Norvane Rescue Utility: upgrades the software of a Norvane device, or rescues a\n"
    "device that no longer answers, from a PC on the device's LAN. The wizard finds the\n"
    "device as the PC's default gateway and sends the update file (by default the first\n"
    "file of the current folder whose name begins with NRVA) by TFTP.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Adding the temporary address 192.168.253.10/24 needs the helper zembrik-netaddr\n"
    "with the capability cap_net_admin (or running as root).\n";

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zembrik %s\n", ZEMBRIK_VERSION);
            return 0;
        }
    }

    platform::Application application(argc, argv);
    application.OnTerminationSignal(CRescuePageDlg::OnTerminationSignal);

    CRescueApp theApp;
    theApp.InitInstance();

    // A worker that outlived its stop may still be running: end without unwinding the
    // state it may read.
    if (platform::AbandonedWorkerCount() != 0)
        platform::QuickExit(0);
    return 0;
}
