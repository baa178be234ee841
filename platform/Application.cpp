/*
 * Sets up the process around the Qt event loop: signals, the check for a usable display, the
 * per-user lock and the quick way out. A termination signal travels through a pipe: the handler
 * writes its number, and a socket notifier reads it back on the UI thread. The first start takes
 * the lock and then listens on a socket beside it; a second start finds the lock held and sends
 * its request over that socket. The pipe and the socket's path are process-wide, because the
 * signal handler and QuickExit have no object to ask.
 */
#include "platform/Application.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {
// Read end, then write end; -1 until OnTerminationSignal makes the pipe, after which both stay
// open to the end of the process.
int g_signalPipe[2] = {-1, -1};

// The socket a second start talks to, while this process listens on it: QuickExit
// removes it too.
std::string g_instanceSocket;

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

// Can interrupt the program at almost any point, so it only writes the signal number to the
// non-blocking pipe, and puts errno back for code that was about to read it.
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
    // An abstract name has no terminator and needs its exact length, while a file path counts its
    // closing zero: /tmp/.X11-unix/X0 (17 characters) gives 2 + 17 + 1 = 20 as a file and 2 + 1 +
    // 17 = 20 as an abstract name.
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
    // localhost:10.0 splits into host localhost and number 10; without a dot, find returns npos
    // and the whole text stays.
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

    // The signal mask is inherited through exec, and a termination signal blocked by the launcher
    // would stay pending without reaching OnSignal.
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
        // With wayland;xcb (11 characters) start goes 0, 8, 12 and the loop ends; one usable entry
        // is enough, and empty entries are passed over.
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

namespace {

// A folder of this user's own that no one else may enter; a link is not followed.
bool PrivateFolder(const std::string& path)
{
    // Any permission bit for group or others refuses the folder: 0700 & 077 is 0, but 0750 & 077
    // is 050.
    struct stat st {};
    return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool SocketAddress(const std::string& path, sockaddr_un& addr)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

constexpr char kLockName[] = "/zembrik.lock";
constexpr char kSocketName[] = "/zembrik.socket";
constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "raised\n";

// The window to bring to the front: the modal one on top (a page, or a message box or the
// file dialog over it), else any visible top-level window.
QWidget* FrontWindow()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            return w;
    return nullptr;
}

}  // namespace

std::string RuntimeFolder()
{
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (PrivateFolder(runtime))
        return runtime;
    std::string tmp = Env("TMPDIR");
    if (tmp.empty() || tmp[0] != '/')
        tmp = "/tmp";
    const std::string own = tmp + "/zembrik-" + std::to_string(::getuid());
    // A folder that already exists may be someone else's, as /tmp is shared; PrivateFolder below
    // decides whether it is used.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return PrivateFolder(own) ? own : std::string();
}

struct SingleInstance::Impl {
    std::string folder;
    int lockFd = -1;
    int listenFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    void (*onRaised)() = nullptr;

    // The order matters: the notifier goes before the descriptor it watches is closed, and the
    // lock goes last, so that no new wizard can bind its socket before the old path is unlinked;
    // otherwise the unlink would remove the new one's socket.
    ~Impl()
    {
        notifier.reset();
        if (listenFd >= 0) {
            ::close(listenFd);
            ::unlink((folder + kSocketName).c_str());
            g_instanceSocket.clear();
        }
        if (lockFd >= 0)
            ::close(lockFd);
    }

    void Answer()
    {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Only the request is read, a few bytes, and only while it is there at once: a peer
        // that sends nothing cannot hold the wizard.
        char request[sizeof kRaiseRequest] = {};
        pollfd p{fd, POLLIN, 0};
        // The request must arrive whole in one read within 200 ms, as the UI thread waits here;
        // the spare zero byte ends the string for strcmp.
        if (::poll(&p, 1, 200) == 1 && ::read(fd, request, sizeof request - 1) > 0
            && std::strcmp(request, kRaiseRequest) == 0) {
            if (QWidget* w = FrontWindow()) {
                if (w->isMinimized())
                    w->showNormal();
                w->raise();
                w->activateWindow();
                QApplication::alert(w);
            }
            (void)!::send(fd, kRaiseAnswer, sizeof kRaiseAnswer - 1, MSG_NOSIGNAL);
            if (onRaised)
                onRaised();
        }
        ::close(fd);
    }
};

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::Take()
{
    // A repeated call destroys the earlier Impl first and so gives up its lock and socket.
    m_impl = std::make_unique<Impl>();
    m_impl->folder = RuntimeFolder();
    if (m_impl->folder.empty())
        return Outcome::Unguarded;
    const std::string lock = m_impl->folder + kLockName;
    // The flock belongs to the open file, which a child would share, so O_CLOEXEC keeps a started
    // program from holding the lock on. The file is not deleted at the end: a later start could
    // then lock a new file while the old one is still held.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return Outcome::Unguarded;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::Running : Outcome::Unguarded;
    }
    m_impl->lockFd = fd;
    return Outcome::First;
}

bool SingleInstance::RaiseRunning()
{
    if (!m_impl || m_impl->folder.empty())
        return false;
    sockaddr_un addr{};
    if (!SocketAddress(m_impl->folder + kSocketName, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool raised = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0
        && ::send(fd, kRaiseRequest, sizeof kRaiseRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRaiseRequest - 1)) {
        char answer[sizeof kRaiseAnswer] = {};
        std::size_t got = 0;
        pollfd p{fd, POLLIN, 0};
        // The stream may deliver the seven characters in pieces, so they are gathered until
        // complete; two seconds of silence, an error or a closed connection ends the wait, and a
        // partial answer does not match.
        while (got < sizeof answer - 1 && ::poll(&p, 1, 2000) == 1) {
            const ssize_t n = ::read(fd, answer + got, sizeof answer - 1 - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
        raised = std::strcmp(answer, kRaiseAnswer) == 0;
    }
    ::close(fd);
    return raised;
}

void SingleInstance::AnswerSecondStarts(void (*onRaised)())
{
    // Needs the lock from Take and an existing application, since a socket notifier works through
    // the event loop; once the socket listens, a further call changes nothing.
    if (!m_impl || m_impl->lockFd < 0 || m_impl->listenFd >= 0 || !QCoreApplication::instance())
        return;
    m_impl->onRaised = onRaised;
    const std::string path = m_impl->folder + kSocketName;
    sockaddr_un addr{};
    if (!SocketAddress(path, addr))
        return;
    // Whatever lies there was left by a wizard that is gone: this process holds the lock.
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    // Set once bind and listen have worked, so the destructor unlinks only a socket made here.
    m_impl->listenFd = fd;
    g_instanceSocket = path;
    m_impl->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The raw pointer stays valid: the Impl destroys its notifier, and with it this connection,
    // before anything else.
    Impl* impl = m_impl.get();
    QObject::connect(impl->notifier.get(), &QSocketNotifier::activated, [impl] { impl->Answer(); });
}

struct Application::Impl {
    // QApplication keeps the reference to argc, so argc and argv must outlive it.
    explicit Impl(int& argc, char** argv) : app(argc, argv) {}
    QApplication app;
    std::unique_ptr<QSocketNotifier> notifier;
};

Application::Application(int& argc, char** argv) : m_impl(std::make_unique<Impl>(argc, argv)) {}

Application::~Application() = default;

void Application::OnTerminationSignal(void (*handler)(int signo))
{
    // The pipe is made once and reused; if that fails, no handler is installed and the signals
    // keep their effect.
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_impl->notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, [handler] {
        unsigned char byte = 0;
        // One byte per activation: SIGTERM arrives as 15 and gives handler(15), and bytes still in
        // the pipe activate the notifier again.
        if (::read(g_signalPipe[0], &byte, 1) == 1)
            handler(byte);
    });
    // Installed last, when the pipe and its reader are ready; SA_RESTART lets interrupted calls
    // such as read resume.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kTerminationSignals)
        ::sigaction(signo, &action, nullptr);
}

void QuickExit(int code)
{
    // No destructor runs after _exit, so the socket file is removed here; the kernel drops the
    // lock.
    if (!g_instanceSocket.empty())
        ::unlink(g_instanceSocket.c_str());
    // _exit does not flush stdio buffers.
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace platform
