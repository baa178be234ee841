// zembrik: the Norvane Rescue Utility.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/RescueApp.h"
#include "app/RescuePageDlg.h"
#include "app/RescueSession.h"
#include "platform/Addresses.h"
#include "platform/Application.h"
#include "platform/Link.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"
#include "platform/Trace.h"

namespace {

// The --help text.
std::string Usage()
{
    return std::string(
               "Usage: zembrik [--help] [--version] [--verbose] [--interface NAME]\n"
               "\n"
               "Norvane Rescue Utility: upgrades the software of a Norvane device, or rescues a\n"
               "device that no longer answers, from a PC on the device's LAN. The wizard finds the\n"
               "device as the PC's default gateway and sends the update file by TFTP: by default\n"
               "the first file whose name begins with NRVA in the current folder, else in the\n"
               "download folder (started in the home folder, as from the desktop: there first).\n"
               "\n"
               "  --help            show this help and exit\n"
               "  --version         show the version and exit\n"
               "  --verbose         write the run's timeline on standard error, for a support\n"
               "                    request: the route found, each request to the device and its\n"
               "                    outcome, the temporary address, the upload's progress, the result\n"
               "  --interface NAME  the PC's network interface that leads to the device (e.g.\n"
               "                    eth0): the temporary address goes there, whichever interface\n"
               "                    carries the default route (without it: that one)\n"
               "\n"
               "Adding the temporary address ")
           + platform::kTemporaryAddress + "/" + std::to_string(platform::kTemporaryPrefixLength)
           + " needs the helper zembrik-netaddr\n"
             "with the capability cap_net_admin (or running as root).\n"
             "\n"
             "Exit status: 0 when the wizard ends, 1 without a graphical session, 2 for a wrong\n"
             "command line or an unknown interface, 3 when Zembrik is already running (its\n"
             "window is brought to the front), 128+N when ended by signal N (Ctrl-C: 130).\n";
}

// A Linux interface name: 1 to 15 bytes, no '/', no white space.
bool ValidInterfaceName(const char* name)
{
    const std::size_t length = std::strlen(name);
    if (length < 1 || length > 15)
        return false;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c <= ' ' || c == 0x7f)
            return false;
    }
    return true;
}

// A wrong command line: one line on standard error; the usage is --help's.
int UsageError(const std::string& problem)
{
    std::fprintf(stderr, "zembrik: %s; see --help\n", problem.c_str());
    return 2;
}

// Exit status of a start while another wizard of the same user runs.
constexpr int kExitAlreadyRunning = 3;

void SecondStartRaised()
{
    platform::Trace("another start of zembrik: this window was brought to the front");
}

}  // namespace

int main(int argc, char** argv)
{
    platform::PrepareProcessSignals();

    bool verbose = false;
    std::string options;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("zembrik %s\n", ZEMBRIK_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--verbose") == 0) {
            verbose = true;
            options += " --verbose";
            continue;
        }
        const char* name = nullptr;
        if (std::strcmp(arg, "--interface") == 0) {
            if (i + 1 >= argc)
                return UsageError("--interface needs a NAME");
            name = argv[++i];
        } else if (std::strncmp(arg, "--interface=", 12) == 0) {
            name = arg + 12;
        }
        if (name) {
            if (!ValidInterfaceName(name))
                return UsageError("not an interface name: '" + std::string(name)
                                  + "' (1 to 15 characters, no '/' or white space)");
            g_interfaceName = name;
            options += " --interface " + g_interfaceName;
            continue;
        }
        return UsageError("unknown option '" + std::string(arg) + "'");
    }

    std::string reason;
    if (!platform::PrepareGraphicalSession(reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        return 1;
    }

    // A name that no interface here has is a mistake of the command line, found before
    // any window: the wizard would otherwise learn it only on the transfer page.
    if (!g_interfaceName.empty() && platform::LinkIndexOfName(g_interfaceName) == 0) {
        std::fprintf(stderr, "zembrik: this PC has no network interface called '%s' (ip link lists them)\n",
                     g_interfaceName.c_str());
        return 2;
    }

    // One wizard at a time: a second start brings the running one to the front.
    platform::SingleInstance instance;
    if (instance.Take() == platform::SingleInstance::Outcome::Running) {
        const bool raised = instance.RaiseRunning();
        std::fputs(raised ? "zembrik: Zembrik is already running; its window was brought to the front\n"
                          : "zembrik: Zembrik is already running\n",
                   stderr);
        if (!raised) {   // started from the desktop, the person sees no terminal
            int qtArgc = 1;
            platform::Application application(qtArgc, argv);
            platform::MessageBoxText("Zembrik is already running.", platform::MB_OK, 0);
        }
        return kExitAlreadyRunning;
    }

    platform::SetTraceEnabled(verbose);
    platform::Trace(std::string("zembrik ") + ZEMBRIK_VERSION + " started, options:"
                    + (options.empty() ? std::string(" none") : options));

    // Qt sees no options of ours (and takes none of its own from the person).
    int qtArgc = 1;
    platform::Application application(qtArgc, argv);
    application.OnTerminationSignal(CRescuePageDlg::OnTerminationSignal);
    instance.AnswerSecondStarts(SecondStartRaised);

    CRescueApp rescueApp;
    rescueApp.InitInstance();
    platform::Trace("the wizard ended");

    // A worker that outlived its stop may still be running: end without unwinding the
    // state it may read.
    if (platform::AbandonedWorkerCount() != 0)
        platform::QuickExit(0);
    return g_exitCode;
}
