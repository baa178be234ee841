#include "platform/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {
int g_signalPipe[2] = {-1, -1};

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

extern "C" void OnSignal(int signo)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_signalPipe[1] >= 0)
        (void)!::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A listening Unix stream socket at path (abstract: in the abstract namespace). The
// connection is closed at once; a full backlog still counts as someone listening.
bool UnixSocketListens(const std::string& path, bool abstract)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset + 1 > sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size()
                                               + (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool listens = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0
        || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return listens;
}

// DISPLAY names a server we can reach: [host]:N[.S]. A local one must have its socket
// (the file in /tmp/.X11-unix, or the abstract one, which belongs to the network
// namespace the server runs in); a display on another host is left to the X library.
bool X11Usable()
{
    const std::string display = Env("DISPLAY");
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (!host.empty() && host[0] == '/') {   // a socket path of its own (launchd style)
        struct stat st {};
        return ::stat(host.c_str(), &st) == 0;
    }
    if (!host.empty() && host != "unix")
        return true;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return UnixSocketListens(socket, false) || UnixSocketListens(socket, true);
}

bool WaylandUsable()
{
    if (!Env("WAYLAND_SOCKET").empty())   // a connection handed over by the launcher
        return true;
    const std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty())
        return false;
    if (name[0] == '/')
        return UnixSocketListens(name, false);
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && UnixSocketListens(runtime + "/" + name, false);
}

bool WaylandPluginInstalled()
{
    const std::string platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms/";
    for (const char* plugin : {"libqwayland-generic.so", "libqwayland-egl.so"}) {
        struct stat st {};
        if (::stat((platforms + plugin).c_str(), &st) == 0)
            return true;
    }
    return false;
}
}  // namespace

void PrepareProcessSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);

    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGCHLD);
    for (int signo : kTerminationSignals)
        sigaddset(&unblock, signo);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

bool PrepareGraphicalSession(std::string& reason)
{
    reason = "zembrik needs a graphical session (X11 or Wayland)";
    const std::string requested = Env("QT_QPA_PLATFORM");
    if (!requested.empty()) {
        // "name[:options]" entries separated by ';', tried in order by Qt.
        std::size_t start = 0;
        while (start <= requested.size()) {
            std::size_t end = requested.find(';', start);
            if (end == std::string::npos)
                end = requested.size();
            const std::string entry = requested.substr(start, end - start);
            const std::string name = entry.substr(0, entry.find(':'));
            if (name == "xcb") {
                if (X11Usable())
                    return true;
            } else if (name.rfind("wayland", 0) == 0) {
                if (WaylandUsable())
                    return true;
            } else if (!name.empty()) {
                return true;
            }
            start = end + 1;
        }
        return false;
    }
    if (X11Usable())
        return true;
    if (!WaylandUsable())
        return false;
    if (!WaylandPluginInstalled()) {
        reason = "zembrik: this Wayland session has no X11, and Qt's Wayland plugin (package qt6-wayland) is not installed";
        return false;
    }
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    return true;
}

struct Application::Impl {
    explicit Impl(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
    std::unique_ptr<QSocketNotifier> notifier;
};

Application::Application(int& argc, char** argv) : m_impl(std::make_unique<Impl>(argc, argv)) {}

Application::~Application() = default;

void Application::OnTerminationSignal(void (*handler)(int signo))
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_impl->notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [handler] {
        unsigned char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1)
            handler(byte);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kTerminationSignals)
        ::sigaction(signo, &action, nullptr);
}

void QuickExit(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace platform
