// The program's process: the GUI application object, termination signals, quick exit.
#pragma once

#include <memory>

namespace platform {

class Application {
public:
    // Creates the GUI application (the display connection); argc/argv as given to main.
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // From now on SIGINT, SIGTERM and SIGHUP call handler(signo) on the UI thread, from
    // whatever modal loop is running. The handler is expected to end the program.
    void OnTerminationSignal(void (*handler)(int signo));

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Ends the process at once with code, without running static destructors: used when a
// worker may still be running (abandoned) or a signal asked the program to end.
[[noreturn]] void QuickExit(int code);

}  // namespace platform
