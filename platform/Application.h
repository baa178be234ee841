// The program's process: the GUI application object, signals, quick exit.
#pragma once

#include <memory>
#include <string>

namespace platform {

// Sets the signal dispositions the program relies on, whatever the launcher left: SIGCHLD
// at its default (an ignored SIGCHLD makes the kernel reap children, and waiting for the
// address helper fails), SIGPIPE ignored (a write to a closed pipe or socket fails with
// EPIPE where it is made), and the termination signals unblocked. Call first in main.
void PrepareProcessSignals();

// Whether a GUI application can open a window here, decided without opening a display
// connection: QT_QPA_PLATFORM set explicitly to anything but xcb or wayland is trusted
// (offscreen, vnc, ...); otherwise an X display whose local socket exists, or a Wayland
// socket in XDG_RUNTIME_DIR. When Wayland is the only one, QT_QPA_PLATFORM is set to
// wayland. On false, reason holds one line for the person.
bool PrepareGraphicalSession(std::string& reason);

// The folder of the wizard's own per-user files (its lock and the socket a second start
// talks to): $XDG_RUNTIME_DIR when it is a folder of the user's that others may not
// enter; else zembrik-UID in $TMPDIR (or /tmp), made with mode 0700 when missing and used
// only when it is a real folder (not a link) of the user's that others may not enter.
// Empty when neither will do.
std::string RuntimeFolder();

// One wizard per user at a time. The lock is an exclusive flock on zembrik.lock in
// RuntimeFolder(), held as long as the object lives; the kernel lets go of it when the
// process ends in any way (kill -9 included), so a lock left by a dead wizard never blocks,
// and a socket file it left is replaced. The helper the wizard starts does not inherit it.
class SingleInstance {
public:
    enum class Outcome {
        First,       // this process holds the lock
        Running,     // another process holds it: a wizard runs
        Unguarded,   // no lock can be had here (no usable folder): the wizard runs anyway
    };
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Outcome Take();
    // Outcome Running: asks the running wizard to bring its window to the front; true
    // when it said it did (within two seconds).
    bool RaiseRunning();
    // Outcome First, once the Application exists: from now on a second start's request
    // raises and activates the window on top (the page, or the box or dialog over it);
    // onRaised (may be null) is told each time.
    void AnswerSecondStarts(void (*onRaised)());

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class Application {
public:
    // Creates the GUI application (the display connection); argc/argv as given to main.
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // From now on every catchable signal whose default ends the program (SIGINT, SIGTERM,
    // SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM) calls handler(signo) on the UI thread,
    // from whatever modal loop is running. The handler is expected to end the program.
    void OnTerminationSignal(void (*handler)(int signo));

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Ends the process at once with code, without running static destructors: used when a
// worker may still be running (abandoned) or a signal asked the program to end.
[[noreturn]] void QuickExit(int code);

}  // namespace platform
