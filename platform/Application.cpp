#include "platform/Application.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int signo)
{
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_signalPipe[1] >= 0)
        (void)!::write(g_signalPipe[1], &byte, 1);
}
}  // namespace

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
    for (int signo : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signo, &action, nullptr);
}

void QuickExit(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace platform
